// Lines off the bridge socket: bytes up to each line feed, read in pieces of
// 16 KiB. A line over 8 MiB, a read failure or the end of the stream ends the
// reading for good; a partial last line is dropped.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qv::mcp::bridge_client {

inline constexpr std::size_t kMaxLine = 8388608;

class SocketLines {
 public:
  explicit SocketLines(int fd) : fd_(fd) {}

  // The next line; none once reading has ended. With a deadline, none also
  // when it passes first (the reading then counts as ended).
  std::optional<std::string> next(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  int fd_;
  std::string held_;
  bool ended_ = false;
};

}  // namespace qv::mcp::bridge_client
