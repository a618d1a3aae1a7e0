// The engine's end of one run's audit pipe: a fresh key, a pipe whose write
// end the worker inherits, and the verification of what came back.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "qv-py/protocol/audit/report.h"
#include "qv-py/protocol/audit/signing.h"

namespace qv {

class AuditChannel {
 public:
  // Pipe (both ends close-on-exec, read end non-blocking) and a 32-byte key
  // from /dev/urandom. On error every descriptor made is closed.
  static std::expected<AuditChannel, std::string> make(std::optional<std::string> folder);

  AuditChannel(AuditChannel&& other) noexcept;
  AuditChannel& operator=(AuditChannel&& other) noexcept;
  AuditChannel(const AuditChannel&) = delete;
  AuditChannel& operator=(const AuditChannel&) = delete;
  ~AuditChannel();

  const audit::Key& key() const { return key_; }
  std::string key_text() const { return audit::key_text(key_); }
  const std::optional<std::string>& folder() const { return folder_; }
  int write_fd() const { return write_fd_; }
  int read_fd() const { return read_fd_; }

  // Closes the engine's copy of the write end (the worker holds its own).
  void close_write();

  // Drains what the worker wrote (after it exited) and verifies it. More than
  // 256 KiB is tampered without parsing.
  AuditReport finish() &&;

 private:
  AuditChannel() = default;
  void close_all();

  audit::Key key_;
  std::optional<std::string> folder_;
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace qv
