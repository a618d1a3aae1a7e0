/*
 * Wraps the journal's capped read and atomic write, and unlink, so that failures come back as
 * plain text, as a rule led by the path concerned.
 */
#include "quorvel-engine/run/check_answers/files.h"

#include <unistd.h>

#include <cerrno>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/display.h"
#include "qv-sys/os_error.h"

namespace qv::check_answers {

std::string path_error(const fs::path& path, std::string_view error) {
  std::string out = display::path_text(path);
  out += ": ";
  out += error;
  return out;
}

std::expected<std::optional<std::string>, std::string> read_opt(const fs::path& path) {
  auto bytes = chain::read_capped(path, kMaxFileBytes);
  if (!bytes) {
    const auto& e = bytes.error();
    // The size refusal names the path itself.
    return std::unexpected(e.variant() == JournalError::Variant::TooLarge ? e.display() : path_error(path, e.display()));
  }
  return std::move(*bytes);
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  // A bare name such as "check-answers.v1" has no parent path; it is refused before anything is
  // written, with a message that names no path.
  if (!path.has_parent_path()) return std::unexpected(std::string("no folder for the answer store"));
  auto written = chain::atomic_write(path, bytes, chain::kPrivateFile);
  if (!written) return std::unexpected(path_error(path, written.error().display()));
  return {};
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  // unlink takes away a link itself and not its target. ENOENT is success, so removing twice gives
  // the same result as once.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(path_error(path, sys::os_error_text(errno)));
}

}  // namespace qv::check_answers
