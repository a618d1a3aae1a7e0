/*
 * Each call serves a line already held before it polls or reads again, so several lines from one
 * read come out in order; every way out of the loop without a line is final.
 */
#include "quorvel-mcp/bridge/socket_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qv::mcp::bridge_client {

std::optional<std::string> SocketLines::next(std::optional<std::chrono::steady_clock::time_point> deadline) {
  constexpr std::size_t kPiece = 16384;
  while (!ended_) {
    if (const auto nl = held_.find('\n'); nl != std::string::npos) {
      if (nl > kMaxLine) break;
      std::string line = held_.substr(0, nl);
      held_.erase(0, nl + 1);
      return line;
    }
    if (held_.size() > kMaxLine) break;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // The cast rounds down, so 2.7 ms left becomes 2; adding 1 keeps the poll from waking before
      // the deadline.
      const int rc = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) break;
      if (rc == 0) continue;  // re-checks the deadline
    }
    char buf[kPiece];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held_.append(buf, static_cast<std::size_t>(n));
  }
  ended_ = true;
  // Unlike clear(), the swap also gives the buffer's memory back.
  std::string().swap(held_);
  return std::nullopt;
}

}  // namespace qv::mcp::bridge_client
