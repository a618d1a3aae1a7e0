#include "qv-report/io_error.h"

#include <cstring>

#include <fmt/format.h>

namespace qv::report {

std::string IoError::describe(int errnum) { return std::strerror(errnum); }

IoError IoError::from_errno(int errnum) {
  return IoError{errnum, fmt::format("{} (os error {})", describe(errnum), errnum)};
}

}  // namespace qv::report
