// The reviewer's tools read whole files named on their command line or
// input; a file that cannot be read is an error, never an empty module.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>

#include "qv-sys/fd.h"
#include "qv-sys/os_error.h"

namespace qv::sentinel_tools {

inline std::expected<std::string, std::string> read_source(const std::string& path) {
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(sys::failure_text("cannot read " + path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sys::failure_text("cannot read " + path, errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace qv::sentinel_tools
