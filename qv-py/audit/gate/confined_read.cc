/*
 * Opens the file relative to the folder descriptor, accepts it only if it is a regular file, and
 * reads it to the end.
 */
#include "qv-py/audit/gate/confined_read.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv::gate {

std::expected<std::string, int> read_beneath(int folder, std::string_view relative) {
  std::string name(relative);
  open_how how{};
  // O_NONBLOCK lets the open of a FIFO return without a writer; the file type test below then
  // refuses it.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  if (fd < 0) return std::unexpected(errno);
  int file = static_cast<int>(fd);
  struct stat info {};
  int error = 0;
  if (fstat(file, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  if (error != 0) {
    close(file);
    return std::unexpected(error);
  }
  std::string bytes;
  // The size is only a hint, since the loop reads until read returns 0.
  bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  while (true) {
    ssize_t n = read(file, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      error = errno;
      close(file);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(file);
  return bytes;
}

}  // namespace qv::gate
