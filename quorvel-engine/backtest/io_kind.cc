/*
 * Maps an errno value to a fixed name through one switch; a value with no case, 0 included, gives
 * "Other".
 */
#include "quorvel-engine/backtest/io_kind.h"

#include <cerrno>

namespace qv::backtest {

std::string_view io_kind_name(int os_error) {
  switch (os_error) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    // EAGAIN is the same number on Linux, so it needs no case here.
    case EWOULDBLOCK: return "WouldBlock";
    default: return "Other";
  }
}

}  // namespace qv::backtest
