// The review of the code a run could load: every Python source file of the
// project with the SHA-256 of its bytes, or the refusal of a project that
// holds code Quorvel cannot review (compiled modules, links, special files,
// unreadable or non-UTF-8 files, code that names a left-out environment
// folder) or that is too large to review. Reads the file system only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::mcp::app {

struct CodeFile {
  std::string path;    // relative to the project, "/" between components
  std::string sha256;  // 64 lowercase hex digits
  auto operator<=>(const CodeFile&) const = default;
};

}  // namespace qv::mcp::app

namespace qv::mcp::review {

inline constexpr std::size_t kMaxEntries = 2000;
inline constexpr std::size_t kMaxPythonFiles = 2000;
inline constexpr std::size_t kMaxDepth = 8;
inline constexpr std::size_t kMaxFileBytes = 5242880;

struct Refusal {
  std::string kind;     // "unreviewable_code" or "too_large_to_review"
  std::string message;  // names project paths: untrusted text
};

// The sorted list of files, or the first refusal met.
using Review = std::variant<std::vector<app::CodeFile>, Refusal>;

Review review(const std::string& root);

// One Python file's bytes, opened without following a link and without
// waiting on a pipe and judged by its descriptor, so that a file swapped for
// a link or a FIFO after the listing can neither redirect nor hang the
// review; or the refusal naming rel.
std::variant<std::string, Refusal> read_code_file(int at, const char* name, std::string_view rel);

}  // namespace qv::mcp::review
