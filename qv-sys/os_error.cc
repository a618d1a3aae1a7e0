#include "qv-sys/os_error.h"

#include <cstring>

namespace qv::sys {

std::string os_error_description(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be buf.
  return strerror_r(err, buf, sizeof buf);
}

std::string failure_text(std::string_view what, int err) {
  std::string out(what);
  out += ": ";
  out += os_error_description(err);
  return out;
}

std::string os_error_text(int err) { return os_error_description(err) + " (os error " + std::to_string(err) + ")"; }

std::string os_error_text_unnumbered(int err) {
  const char* desc = strerrordesc_np(err);
  return std::string(desc ? desc : "Unknown error") + " (os error " + std::to_string(err) + ")";
}

std::string errno_name(int err) {
  const char* name = err > 0 ? strerrorname_np(err) : nullptr;
  return name ? name : "UnknownErrno";
}

}  // namespace qv::sys
