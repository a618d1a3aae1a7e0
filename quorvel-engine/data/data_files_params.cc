/*
 * Turns the params of a request into a checked list of paths. Parsing, the count limit and the
 * path check can each end with an error, and only then are repeats dropped.
 */
#include "quorvel-engine/data/data_files_params.h"

#include <fmt/format.h>

#include <algorithm>

#include "qv-json/debug_quote.h"
#include "quorvel-engine/core/params.h"

namespace qv::data_files {

bool plain_relative(std::string_view entry) {
  if (entry.empty() || entry.front() == '/') return false;
  // A "." inside the path is no component of its own; only a leading one is.
  if (entry.substr(0, entry.find('/')) == ".") return false;
  // A trailing slash leaves one last empty component: for "a/" the second round starts at 2, the
  // size, where substr still works, and the next start, 3, ends the loop.
  for (std::size_t at = 0; at <= entry.size();) {
    std::size_t end = std::min(entry.find('/', at), entry.size());
    if (entry.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

Result<std::vector<std::string>> read_files_params(const json::Value& params) {
  auto p = core::parse<FilesParams>(params);
  if (!p) return std::unexpected(p.error());
  std::vector<std::string> detail = p->detail.value_or(std::vector<std::string>{});
  // Counted before repeats are dropped, so 21 copies of one path are refused.
  if (detail.size() > kMaxDetail)
    return std::unexpected(invalid_params(fmt::format("detail names {} files; at most {}", detail.size(), kMaxDetail)));
  for (const auto& entry : detail)
    if (!plain_relative(entry))
      return std::unexpected(invalid_params(
          fmt::format("detail paths are relative to the project, with no '..': {}", json::debug_quote(entry))));
  std::vector<std::string> unique;
  unique.reserve(detail.size());
  for (auto& entry : detail)
    if (std::find(unique.begin(), unique.end(), entry) == unique.end()) unique.push_back(std::move(entry));
  return unique;
}

}  // namespace qv::data_files
