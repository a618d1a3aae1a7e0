#include "quorvel-mcp/tools/scan.h"

#include <utility>

#include <fmt/format.h>

#include "quorvel-mcp/mcp/values.h"
#include "quorvel-mcp/tools/code_review.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/tools/next_hints.h"
#include "quorvel-mcp/tools/views/findings.h"
#include "quorvel-mcp/tools/views/lenient.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> scan(const ScanArgs& args, Lab& lab, const Call& call) {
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
  json::Object view{
      {"blocking", blocking},
      {"findings", findings(findings_list)},
      {"sha256", sha ? json::Value(*sha) : json::Value()},
      {"suppressed_errors", lenient::count_or_null(member(*reply, "suppressed_errors"))},
      {"syntax_error", lenient::is_true(member(*reply, "syntaxError"))},
  };
  json::Value next =
      blocking ? next::hint("fix_code", "lab_scan",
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
