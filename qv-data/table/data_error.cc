/*
 * Words the refusal of an over-wide table, giving both its width and the limit.
 */
#include "qv-data/table/data_error.h"

#include <fmt/format.h>

namespace qv::error {

std::unexpected<DataError> too_many_columns(std::size_t columns, std::size_t cap) {
  return value(fmt::format("the file has {} columns; the limit is {}", columns, cap));
}

}  // namespace qv::error
