/*
 * Reduces Sentinel findings and a syntax error position to plain members the agent can read. Each
 * finding goes through the lenient readers; then the rule is checked against a fixed shape, the
 * severity is mapped to one of three words and the message is cut as untrusted text. A bad member
 * changes just its own field, while a syntax error without a usable position is dropped as a
 * whole.
 */
#include "quorvel-mcp/views/findings.h"

#include <algorithm>
#include <fmt/format.h>

#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {
namespace {

constexpr std::size_t kMaxFindings = 100;

// Sentinel's findings are read leniently, as a pure view: a member of the
// wrong type reads as missing (null, "info"), never a failure.

bool rule_code(std::string_view rule) {
  // The length test comes first, so begin() + 2 stays in range. QN001 passes, while QN01 and QN00A
  // fail and are shown as "other".
  return rule.size() == 5 && rule.starts_with("QN") &&
         std::all_of(rule.begin() + 2, rule.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view severity(std::optional<std::string_view> word) {
  if (word == "error") return "blocking";
  if (word == "warning") return "warning";
  return "info";
}

}  // namespace

json::Array findings(std::span<const json::Value> list) {
  const std::string lesson = fmt::format("{}glossary/look-ahead-bias", next::kLessonBase);
  json::Array out;
  out.reserve(std::min(list.size(), kMaxFindings));
  // span::first needs a count no greater than the size, hence the min; 250 findings give the first
  // 100, in order.
  for (const json::Value& finding : list.first(std::min(list.size(), kMaxFindings))) {
    const auto rule = lenient::text(lenient::member(finding, "rule"));
    const auto message = lenient::text(lenient::member(finding, "message"));
    out.emplace_back(json::Object{
        {"col", lenient::count_or_null(lenient::member(finding, "col"))},
        {"lesson", lesson},
        {"line", lenient::count_or_null(lenient::member(finding, "line"))},
        {"rule", rule && rule_code(*rule) ? *rule : "other"},
        {"severity", severity(lenient::text(lenient::member(finding, "severity")))},
        {"untrusted_text", message ? text::untrusted_up_to(*message, 2048) : std::string()},
    });
  }
  return out;
}

std::optional<json::Value> syntax_error_at(const json::Value* at) {
  const auto line = lenient::count(lenient::member(at, "line"));
  const auto col = lenient::count(lenient::member(at, "col"));
  // Both numbers are required: a line of 3 alone gives none, and so does a col of 1.0 or -1.
  if (!line || !col) return std::nullopt;
  const auto message = lenient::text(lenient::member(at, "message"));
  return json::Object{
      {"col", *col},
      {"line", *line},
      {"untrusted_text", message ? text::untrusted_up_to(*message, 2048) : std::string()},
  };
}

}  // namespace qv::mcp::tools
