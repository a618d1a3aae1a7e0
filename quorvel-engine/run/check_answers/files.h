// The answer store's files in the per-user base folder, and the two ways
// they are read and written.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::check_answers {

namespace fs = std::filesystem;

inline constexpr std::string_view kAnswersFile = "check-answers.v1";
inline constexpr std::string_view kKeyFile = "check-cut-v2.key";
inline constexpr std::string_view kLockFile = "check-answers.lock";
// A new key waits here until the answers written under it are in place, so
// that no failure between the two files leaves a pair that does not match.
inline constexpr std::string_view kPendingKeyFile = "check-cut-v2.key.new";

// The largest store file read: far above 100,000 passes, far below memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// "{path}: {error}", the form of every file failure of the store.
std::string path_error(const fs::path& path, std::string_view error);

// The whole file; none when it does not exist; else "{path}: {error}".
// A link or a file that is not regular is refused, never followed, and so is
// a file over kMaxFileBytes.
std::expected<std::optional<std::string>, std::string> read_opt(const fs::path& path);

// Replaces the file whole (a synced temporary renamed over it, then the
// folder synced), owner-only; a failure is "{path}: {error}".
std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes);

// Removes the file; one already gone counts as removed. A failure is
// "{path}: {error}".
std::expected<void, std::string> remove_file(const fs::path& path);

}  // namespace qv::check_answers
