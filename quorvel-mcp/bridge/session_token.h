// The session binding's token: 64 lowercase hexadecimal characters read once
// from a one-use file that the desktop app leaves for this session, removed
// after reading, wiped from memory when dropped, never written anywhere.
//
// The file is taken only when every test passes: an absolute path whose name
// is 32 hexadecimal digits and ".tok" with no ".." in it; a regular file (no
// link) of exactly 64 bytes, mode 0600, ours, in a folder only we can use;
// the same file when opened and after reading. A file that fails an early
// test is left in place.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::mcp {

class SessionToken {
 public:
  static std::optional<SessionToken> make(std::string_view bytes);

  SessionToken(SessionToken&& other) noexcept;
  SessionToken& operator=(SessionToken&& other) noexcept;
  SessionToken(const SessionToken&) = delete;
  SessionToken& operator=(const SessionToken&) = delete;
  ~SessionToken();

  std::string_view bytes() const { return bytes_; }

 private:
  explicit SessionToken(std::string bytes) : bytes_(std::move(bytes)) {}
  void wipe();
  std::string bytes_;
};

// Why a session has no binding; the name is also its text on standard error.
enum class Unbound { NoEnv, BadPath, NotOurFile, Unreadable, BadContent, Refused, Lost };

std::string_view unbound_name(Unbound reason);

// Reads the token file that QUORVEL_SESSION_TOKEN_FILE names (variable: its
// value, or none when it is not set).
std::expected<SessionToken, Unbound> read_session_token(const char* variable);

}  // namespace qv::mcp
