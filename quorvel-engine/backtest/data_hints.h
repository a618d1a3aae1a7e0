// `.quorvel/data-hints.json`: which project data file a data fingerprint
// was last seen under, so that a recorded run's prices can be found again.
// One compact JSON object {"v": 1, "hints": [{"fingerprint", "path"}...]},
// at most 64 hints (oldest first, one per fingerprint) and 65536 bytes.
//
// The writer is a read-modify-write: it holds an exclusive lock on
// `.quorvel/data-hints.lock` from the read to the replace, so two requests
// of one project never drop each other's hint. A failure never changes the
// file; its text is for the caller, which does not show it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::backtest {

inline constexpr std::size_t kHintFileBytes = 65536;
inline constexpr std::size_t kMaxHints = 64;
inline constexpr std::string_view kHintFile = ".quorvel/data-hints.json";

struct Hint {
  std::string fingerprint;  // "sha256:" and 64 hex digits
  std::string path;         // relative to the project root
};

// 1 to 512 bytes of plain names that the confined-access name check and the
// lab's data-path rule both accept.
bool hint_path_ok(std::string_view path);

// The hints of a version-1 file; any other content is an error.
std::expected<std::vector<Hint>, std::string> read_hints(const std::string& root);

std::expected<void, std::string> write_hint(const std::string& root, std::string_view fingerprint,
                                            std::string_view stored_data_path);

}  // namespace qv::backtest
