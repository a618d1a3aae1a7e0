// ProjectCode: the project's Python files read into memory, the strategy
// file first, checked against the hashes a run was approved with. A run that
// must not touch the project (a check run, a placed run on held-back data)
// runs this copy, so it runs exactly the code that was approved.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel-engine/checks/not_verified.h"

namespace qv::checks::truncate {

inline constexpr std::size_t kMaxCodeFiles = 2000;
inline constexpr std::uint64_t kMaxCodeBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxCodeFileBytes = 5ull << 20;

using CodeFile = std::pair<std::string, std::string>;  // relative path, bytes

struct ProjectCode {
  std::string file;         // the strategy file, as the caller named it
  std::string code_sha256;  // of the strategy file's bytes
  std::vector<CodeFile> entries;

  // With pins only the pinned files are read (each must hash to its pin);
  // without them every Python file of the project, unreadable ones skipped.
  static std::expected<ProjectCode, NotVerified> read(const std::string& root, const std::string& file,
                                                      const std::optional<std::string>& expected,
                                                      const std::optional<std::map<std::string, std::string>>& pins);

  const std::vector<CodeFile>& files() const { return entries; }
};

// A file beneath the root, no link on its way, at most 5 MiB.
std::expected<std::string, NotVerified> read_code(const std::string& root, std::string_view rel);

// Appends the project-relative paths of the Python files below `folder`,
// hidden folders and __pycache__ left out, links never followed.
std::expected<void, NotVerified> walk_py(const std::string& root, const std::string& folder,
                                         std::vector<std::string>& out);

}  // namespace qv::checks::truncate
