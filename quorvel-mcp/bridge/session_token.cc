/*
 * Takes a session token out of a file that can be used once, and holds it in a move-only style
 * object that zeroes its bytes when it goes. The path's shape is checked first, then the file and
 * its folder, then the opened descriptor against what was seen. The file is removed after reading
 * and before its content is judged, so even a malformed token uses it up.
 */
#include "quorvel-mcp/bridge/session_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "qv-sys/fd.h"
#include "qv-sys/hex_text.h"

namespace qv::mcp {
namespace {

constexpr std::size_t kTokenBytes = 64;

// 32 lowercase hex digits and the 4 characters of ".tok" make the 36.
bool token_file_name(std::string_view name) {
  return name.size() == 36 && name.ends_with(".tok") && sys::is_lower_hex(name.substr(0, 32), 32);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool ours_0600(const struct stat& st) {
  // The mask includes the setuid, setgid and sticky bits, so the mode has to be exactly 0600.
  return S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == ::getuid();
}

}  // namespace

std::optional<SessionToken> SessionToken::make(std::string_view bytes) {
  if (!sys::is_lower_hex(bytes, kTokenBytes)) return std::nullopt;
  return SessionToken(std::string(bytes));
}

// A moved-from string is left in an unspecified state, so the wipe makes sure it ends up empty.
SessionToken::SessionToken(SessionToken&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SessionToken& SessionToken::operator=(SessionToken&& other) noexcept {
  // Without this test a self-move would wipe the token it is meant to keep.
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

SessionToken::~SessionToken() { wipe(); }

void SessionToken::wipe() {
  // Through a volatile pointer, so the zeros are not optimised away.
  volatile char* p = bytes_.data();
  for (std::size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
  bytes_.clear();
}

std::string_view unbound_name(Unbound reason) {
  // Indexed by the enum's value, so the names must stay in the order of Unbound.
  static constexpr std::array<std::string_view, 7> kNames = {"NoEnv",      "BadPath", "NotOurFile", "Unreadable",
                                                             "BadContent", "Refused", "Lost"};
  return kNames[static_cast<std::size_t>(reason)];
}

// The argument is the variable's value, not its name. Null gives NoEnv, while an empty or relative
// path gives BadPath.
std::expected<SessionToken, Unbound> read_session_token(const char* variable) {
  if (!variable) return std::unexpected(Unbound::NoEnv);
  const std::string_view value(variable);
  if (value.empty() || value.front() != '/') return std::unexpected(Unbound::BadPath);
  const std::filesystem::path path(value);
  if (!token_file_name(path.filename().native())) return std::unexpected(Unbound::BadPath);
  if (!path.has_parent_path()) return std::unexpected(Unbound::BadPath);
  for (const auto& part : path) {
    if (part == "..") return std::unexpected(Unbound::BadPath);
  }

  struct stat seen {};
  // lstat does not follow a symbolic link, so a link fails the regular-file test in ours_0600().
  if (::lstat(path.c_str(), &seen) != 0 || !ours_0600(seen) || seen.st_size != static_cast<off_t>(kTokenBytes)) {
    return std::unexpected(Unbound::NotOurFile);
  }
  struct stat folder {};
  // The folder may give no rights to group or others: 0700 passes, 0750 does not.
  if (::lstat(path.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid() ||
      (folder.st_mode & 077) != 0) {
    return std::unexpected(Unbound::NotOurFile);
  }
  // O_NOFOLLOW refuses a link put at the path since the lstat, and O_NONBLOCK keeps the open from
  // hanging on a FIFO.
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(Unbound::Unreadable);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(Unbound::Unreadable);
  // Ties the descriptor to the file checked above, as the path could lead elsewhere by now.
  if (!same_file(opened, seen) || !ours_0600(opened)) return std::unexpected(Unbound::NotOurFile);

  // One byte more than a token, so a file that has grown yields 65 bytes and make() rejects it.
  std::array<char, kTokenBytes + 1> buf{};
  std::size_t got = 0;
  bool read_failed = false;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  fd.reset();
  const auto wipe_buf = [&] { std::fill(buf.begin(), buf.end(), '\0'); };

  struct stat again {};
  // Confirms that the name still leads to the file that was read, before that name is unlinked.
  if (::lstat(path.c_str(), &again) != 0 || !same_file(again, seen)) {
    wipe_buf();
    return std::unexpected(Unbound::Unreadable);
  }
  // unlink comes first in the condition, so the file goes even when the read failed. If it cannot
  // be removed the token is not used, since it would stay there to be read again.
  if (::unlink(path.c_str()) != 0 || read_failed) {
    wipe_buf();
    return std::unexpected(Unbound::Unreadable);
  }
  auto token = SessionToken::make(std::string_view(buf.data(), got));
  wipe_buf();
  if (!token) return std::unexpected(Unbound::BadContent);
  return std::move(*token);
}

}  // namespace qv::mcp
