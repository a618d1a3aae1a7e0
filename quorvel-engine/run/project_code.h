// The project's Python files read into memory for check runs, the strategy
// file first, checked against the hashes recorded for the run. A check run
// sees exactly the code that was recorded, never the files on disk.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel-engine/run/not_verified.h"
#include "quorvel-engine/run/run_folder.h"

namespace qv::checks::truncate {

inline constexpr std::size_t kCodeFileBytes = 5'242'880;
inline constexpr std::size_t kCodeFiles = 2'000;
inline constexpr std::size_t kCodeBytes = 67'108'864;

struct ProjectCode {
  std::string file;         // the strategy file, as the caller named it
  std::string code_sha256;  // of the strategy file's bytes
  std::vector<std::pair<std::string, std::string>> entries;  // the strategy file first; no path twice

  // With pins, exactly the pinned files (each must still hash to its pin);
  // without, every Python file the walk finds that can be read.
  static std::expected<ProjectCode, NotVerified> read(const std::string& root, const std::string& file,
                                                      const std::optional<std::string>& expected,
                                                      const std::map<std::string, std::string>* pins);

  std::vector<CodeView> files() const;
  const std::string& source() const { return entries.front().second; }
};

// One project file's bytes, never through a link; "the code changed after it
// was approved" when it cannot be read or is over 5 MiB.
std::expected<std::string, NotVerified> read_code(const std::string& root, const std::string& rel);

// Appends the relative paths of the Python files beneath `folder`, hidden
// folders and __pycache__ left out, links never followed.
std::expected<void, NotVerified> walk_py(const std::string& root, const std::string& folder,
                                         std::vector<std::string>& out);

}  // namespace qv::checks::truncate
