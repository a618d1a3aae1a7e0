#include "quorvel-mcp/tools/scan.h"

#include <utility>

#include <fmt/format.h>

#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/tools/code_review.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/views/findings.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {
namespace {

// A file that is not Python source parses as a syntax error: the fix for a
// data file given as the strategy is to pass it as data_path.
std::string syntax_why(std::string_view file, const std::optional<json::Value>& at) {
  if (!file.ends_with(".py")) {
    return "file names no .py strategy file, so Sentinel read it as Python and found a syntax error. Pass the "
           "strategy's .py file as file (and a data file as data_path to lab_backtest), then scan again.";
  }
  if (!at) return "The code is not valid Python: mend its syntax, then scan again. A run is refused until then.";
  return fmt::format(
      "The code has a syntax error at line {}, column {} (syntax_error_at quotes Python's message): "
      "mend it, then scan again. A run is refused until then.",
      *lenient::count(at->find("line")), *lenient::count(at->find("col")));
}

}  // namespace

std::expected<json::Value, ToolError> scan(const ScanArgs& args, Lab& lab, const Call& call) {
  // sentinel.scan's reply is read leniently, as the scan view asks: a member
  // of the wrong type shows as null or false, never a failure.
  using lenient::member;
  auto root = lab.project(call);
  if (!root) return std::unexpected(std::move(root.error()));
  auto reply = lab.engine("sentinel.scan", json::Object{{"file", args.file}, {"root", *root}}, &call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const auto text = lenient::text(member(*reply, "sha256"));
  const auto sha = text ? app::norm_sha(*text) : std::nullopt;
  auto approved = code_to_approve(*root, args.file, sha.value_or(""), call);
  if (!approved) return std::unexpected(std::move(approved.error()));

  const json::Value* listed = member(*reply, "findings");
  const json::Array none;
  const json::Array& findings_list = listed && listed->is_array() ? listed->as_array() : none;
  std::uint64_t errors = 0;
  for (const json::Value& f : findings_list) {
    if (lenient::text(member(f, "severity")) == "error") ++errors;
  }
  const json::Value* blocking_member = member(*reply, "blocking");
  const bool blocking = !(blocking_member && blocking_member->is_bool() && !blocking_member->as_bool());
  const bool syntax_error = lenient::is_true(member(*reply, "syntaxError"));
  json::Object view{
      {"blocking", blocking},
      {"findings", findings(findings_list)},
      {"sha256", sha ? json::Value(*sha) : json::Value()},
      {"suppressed_errors", lenient::count_or_null(member(*reply, "suppressed_errors"))},
      {"syntax_error", syntax_error},
  };
  const auto at = syntax_error_at(member(*reply, "syntaxErrorAt"));
  if (at) view.set("syntax_error_at", *at);
  json::Value next =
      syntax_error ? next::hint("fix_code", "lab_scan", syntax_why(args.file, at), std::nullopt)
      : blocking   ? next::hint("fix_code", "lab_scan",
                                fmt::format("{} blocking Sentinel finding(s): fix each line it names, then scan again. A "
                                              "run is refused until then.",
                                          errors == 0 ? 1 : errors),
                                "glossary/look-ahead-bias")
                   : next::hint("backtest", "lab_backtest",
                                "Run the backtest through Quorvel, so the trial is counted. Pass validate: true to get "
                                  "the verdict in the same reply.",
                                "reference/backtest-overfitting");
  return ok(std::move(view), std::nullopt, std::move(next));
}

}  // namespace qv::mcp::tools
