// The error of every confined file call: a system error, or one of the refusals
// that keep a path beneath its root folder. Texts are shown to users verbatim.
#pragma once

#include <cstdint>
#include <string>

namespace qv::beneath {

enum class ErrorKind { NotFound, PermissionDenied, AlreadyExists, InvalidInput, Interrupted, WriteZero, Other };

// A system error: an OS error number, or a kind with a message of our own.
struct SysError {
  ErrorKind kind = ErrorKind::Other;
  int os_code = 0;      // 0 when the error carries a message instead
  std::string message;  // used when os_code is 0

  static SysError from_errno(int code);
  static SysError custom(ErrorKind kind, std::string message);
  // The OS's description and number, or the message.
  std::string text() const;
};

// Captures errno right after a failed call.
SysError last_error();

struct OpenError {
  enum class Kind { OutsideRoot, BadName, Symlink, HardLinks, NotFile, EngineOwned, Io };

  Kind kind = Kind::Io;
  std::string reason;   // BadName
  uint64_t links = 0;   // HardLinks
  SysError io;          // Io

  static OpenError outside_root() { return {Kind::OutsideRoot, {}, 0, {}}; }
  static OpenError bad_name(std::string why) { return {Kind::BadName, std::move(why), 0, {}}; }
  static OpenError symlink() { return {Kind::Symlink, {}, 0, {}}; }
  static OpenError hard_links(uint64_t n) { return {Kind::HardLinks, {}, n, {}}; }
  static OpenError not_file() { return {Kind::NotFile, {}, 0, {}}; }
  static OpenError engine_owned() { return {Kind::EngineOwned, {}, 0, {}}; }
  static OpenError io_error(SysError e) { return {Kind::Io, {}, 0, std::move(e)}; }

  bool is_not_found() const { return kind == Kind::Io && io.kind == ErrorKind::NotFound; }
  std::string text() const;
};

// Maps a system error of a confined call: EXDEV (the path climbed out of the
// root) and ELOOP (a refused link) become refusals, the rest stays an I/O error.
OpenError open_error(const SysError& e);

inline constexpr const char* kLinkLoop = "too many symbolic links on the way (a link loop?)";

}  // namespace qv::beneath
