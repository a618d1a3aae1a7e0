#include "quorvel-mcp/tools/run_lines.h"

#include <utility>

#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools::run_ref {
namespace {

constexpr std::uint64_t kPage = 200;
constexpr std::uint64_t kPages = 50;

}  // namespace

std::expected<json::Array, ToolError> lines_of(Lab& lab, const std::string& root, std::string_view run_id,
                                               Lines wanted, const Call& call) {
  json::Array found;
  for (std::uint64_t page = 0; page < kPages; ++page) {
    auto listed =
        lab.engine("journal.list", json::Object{{"limit", kPage}, {"offset", page * kPage}, {"root", root}}, &call);
    if (!listed) return std::unexpected(std::move(listed.error()));
    const json::Value* lines = lenient::member(*listed, "runs");
    if (!lines || !lines->is_array()) lines = lenient::member(*listed, "entries");
    if (lines && lines->is_array()) {
      for (const json::Value& line : lines->as_array()) {
        if (lenient::text(lenient::member(line, "run_id")) == run_id) found.push_back(line);
      }
    }
    // A total that is no count ends the paging here; the lines found stand.
    const std::uint64_t total = lenient::count(lenient::member(*listed, "total")).value_or(0);
    if (wanted == Lines::first_page && !found.empty()) break;
    if (page * kPage + kPage >= total) break;
  }
  if (found.empty()) {
    return std::unexpected(ToolError::make("not_found", "There is no run with that id in this project's journal.",
                                           "Use a run id from lab_backtest or lab://journal."));
  }
  return found;
}

}  // namespace qv::mcp::tools::run_ref
