/*
 * Turns paths into the short form shown to the agent and tells which folders are passed over.
 * rel_of and in_skipped work on the path's text alone, while strategy_rel asks the file system for
 * the real path first.
 */
#include "quorvel-mcp/tools/review/paths.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "qv-sys/utf8.h"

namespace qv::mcp::review {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

bool skipped_name(std::string_view name) {
  return iequals_ascii(name, "venv") || iequals_ascii(name, "node_modules") || iequals_ascii(name, "site-packages");
}

bool in_skipped(std::string_view path) {
  std::size_t start = 0;
  // The loop ends once start passes the size: for "a/b", end is 1 and then 3, and start becomes 4.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    // Names with a leading dot, such as ".git", count as skipped, but "." and ".." do not.
    if (!piece.empty() && (skipped_name(piece) || (piece.starts_with('.') && piece != "." && piece != ".."))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string rel_of(std::string_view root, std::string_view path) {
  const std::filesystem::path base(root);
  const std::filesystem::path full(path);
  auto b = base.begin();
  auto p = full.begin();
  for (; b != base.end() && p != full.end() && *b == *p; ++b, ++p) {
  }
  // A root ending in "/" has an empty last component, which counts as matched. For a root not
  // matched to its end, the whole path is used.
  if (b != base.end() && !(b->empty() && std::next(b) == base.end())) p = full.begin();
  std::string out;
  for (; p != full.end(); ++p) {
    if (p->empty()) continue;  // a trailing "/"
    if (!out.empty()) out += '/';
    out += sys::lossy_utf8(p->string(), sys::Replace::maximal_prefix);
  }
  return out;
}

}  // namespace qv::mcp::review

namespace qv::mcp::tools {

std::string strategy_rel(std::string_view root, std::string_view file) {
  const std::filesystem::path joined = std::filesystem::path(root) / std::filesystem::path(file);
  // realpath allocates the result, so it is released with free. It gives null for a path that does
  // not resolve, and the given text is then used.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(joined.c_str(), nullptr), &std::free);
  if (real) {
    const std::string canonical(real.get());
    std::string prefix(root);
    if (!prefix.ends_with('/')) prefix += '/';
    if (canonical.starts_with(prefix) && canonical.size() > prefix.size()) return review::rel_of(root, canonical);
  }
  std::string given(file);
  std::replace(given.begin(), given.end(), '\\', '/');
  return given;
}

}  // namespace qv::mcp::tools
