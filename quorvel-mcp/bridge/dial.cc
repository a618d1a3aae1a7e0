/*
 * Works on Unix stream sockets named by a path: one function tests whether anything accepts a
 * connection, one opens a connection for use, and one compares the peer's credentials with
 * expected values. Both connecting functions go through address_of first, so an unusable path
 * fails before a socket is created.
 */
#include "quorvel-mcp/bridge/dial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::mcp::bridge_client {
namespace {

std::optional<sockaddr_un> address_of(const std::filesystem::path& socket) {
  const std::string& p = socket.native();
  sockaddr_un addr{};
  // sun_path is 108 bytes on Linux, and the strict bound keeps one for the terminating zero: 107
  // bytes pass, 108 do not. An embedded NUL would cut the name short or, in first place, select
  // the abstract namespace.
  if (p.size() >= sizeof(addr.sun_path) || p.find('\0') != std::string::npos) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return addr;
}

}  // namespace

int connect_probe(const std::filesystem::path& socket) {
  const auto addr = address_of(socket);
  if (!addr) return EINVAL;
  sys::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return errno;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  } while (rc != 0 && errno == EINTR);
  // errno is copied into the return value before fd's destructor closes the socket.
  return rc == 0 ? 0 : errno;
}

std::optional<sys::Fd> dial(const std::filesystem::path& socket, std::chrono::milliseconds wait) {
  const auto addr = address_of(socket);
  if (!addr) return std::nullopt;
  sys::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) return std::nullopt;
    pollfd pfd{fd.get(), POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return std::nullopt;
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says that the connect attempt has ended; SO_ERROR says whether it
    // succeeded.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return fd;
}

bool peer_is(int socket, std::uint32_t uid, std::uint64_t pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A short answer would leave zeroed fields, and a zero pid passes the last test, so the length
  // must match too.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  if (cred.uid != uid) return false;
  // A pid of 0 means the kernel could not tell it.
  return cred.pid == 0 || static_cast<std::uint64_t>(cred.pid) == pid;
}

}  // namespace qv::mcp::bridge_client
