/*
 * Sorts errno values into kinds and gives errors their text. last_error wraps errno in a SysError,
 * open_error turns that into a refusal or an Io error, and OpenError::text falls back on
 * SysError::text for Io.
 */
#include "qv-py/fs/beneath_error.h"

#include <fmt/format.h>

#include <cerrno>

#include "qv-sys/os_error.h"

namespace qv::beneath {

namespace {

ErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EINVAL: return ErrorKind::InvalidInput;
    case EINTR: return ErrorKind::Interrupted;
    // The number itself stays in os_code, so the text remains specific even for kind Other.
    default: return ErrorKind::Other;
  }
}

}  // namespace

SysError SysError::from_errno(int code) { return {kind_of(code), code, {}}; }

// Code 0 is what makes text return the message.
SysError SysError::custom(ErrorKind kind, std::string message) { return {kind, 0, std::move(message)}; }

std::string SysError::text() const {
  if (os_code == 0) return message;
  return sys::os_error_text_unnumbered(os_code);
}

// Call this before anything else that may change errno.
SysError last_error() { return SysError::from_errno(errno); }

std::string OpenError::text() const {
  switch (kind) {
    case Kind::OutsideRoot: return "path leaves the project folder";
    case Kind::BadName: return reason;
    case Kind::Symlink: return "refusing to write through a symlink";
    case Kind::HardLinks:
      return fmt::format("refusing a file with {} hard links (one may be outside the project)", links);
    case Kind::NotFile: return "not a file";
    case Kind::EngineOwned: return "the path is in a folder only Quorvel writes";
    case Kind::Io: return io.text();
  }
  return {};
}

OpenError open_error(const SysError& e) {
  // Only os_code is tested, so a custom error stays an Io error.
  if (e.os_code == EXDEV) return OpenError::outside_root();
  if (e.os_code == ELOOP) return OpenError::symlink();
  return OpenError::io_error(e);
}

}  // namespace qv::beneath
