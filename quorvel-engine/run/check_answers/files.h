// The answer store's files in the per-user base folder, and the two ways
// they are read and written.
#pragma once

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

// "{path}: {error}", the form of every file failure of the store.
std::string path_error(const fs::path& path, std::string_view error);

// The whole file; none when it does not exist; else "{path}: {error}".
// A link or a file that is not regular is refused, never followed.
std::expected<std::optional<std::string>, std::string> read_opt(const fs::path& path);

// Replaces the file whole (a synced temporary renamed over it, then the
// folder synced), owner-only; a failure is "{path}: {error}".
std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes);

// Removes the file; one already gone counts as removed. A failure is
// "{path}: {error}".
std::expected<void, std::string> remove_file(const fs::path& path);

}  // namespace qv::check_answers
