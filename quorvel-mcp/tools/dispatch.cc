/*
 * Matches a tool name against string literals in turn, reads the arguments into that tool's record
 * and runs its handler, so a handler sees only arguments that have parsed. call wraps run_tool and
 * gives refused arguments a next step when the tool set none. A name outside the list is offered
 * to the delegation tools and then ends as unknown_tool. ok and the two id checks are also used by
 * tool files, which keeps success replies and id errors in one form.
 */
#include "quorvel-mcp/tools/dispatch.h"

#include <utility>

#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/delegate/delegation.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/tools/backtest.h"
#include "quorvel-mcp/tools/check_data.h"
#include "quorvel-mcp/tools/confirm_wait.h"
#include "quorvel-mcp/tools/export.h"
#include "quorvel-mcp/tools/register.h"
#include "quorvel-mcp/tools/scan.h"
#include "quorvel-mcp/tools/short_path.h"
#include "quorvel-mcp/tools/show.h"
#include "quorvel-mcp/tools/status.h"
#include "quorvel-mcp/tools/validate.h"

namespace qv::mcp::tools {
namespace {

using Outcome = std::expected<json::Value, ToolError>;

// Reads the arguments, then runs the handler with the record.
template <typename Args, typename Handler>
Outcome read_then(const std::optional<json::Value>& arguments, Handler handler) {
  // The caller names Args, as in read_then<RunArgs>, and that type selects how the arguments are
  // read. A parse error becomes the outcome and the handler does not run.
  auto args = parse<Args>(arguments);
  if (!args) return std::unexpected(std::move(args.error()));
  return handler(*args);
}

}  // namespace

json::Value ok(json::Value result, std::optional<json::Value> trial, json::Value next) {
  // A null next still appears in the reply as "next":null, while an absent trial leaves no member
  // at all.
  json::Object reply{{"next", std::move(next)}, {"ok", true}, {"result", std::move(result)}};
  if (trial) reply.set("trial", std::move(*trial));
  return reply;
}

std::optional<ToolError> check_run_id(std::string_view run) {
  // An engaged result means refusal, so callers write if (auto bad = ...) and return the error
  // they got.
  if (config::is_id(run)) return std::nullopt;
  return ToolError::make("invalid_params", "run must be a 32-character run id.",
                         "Use a run id from lab_backtest or lab://journal.");
}

std::optional<ToolError> check_idea_id(std::string_view idea) {
  if (config::is_id(idea)) return std::nullopt;
  return ToolError::make("invalid_params", "idea must be a 32-character idea id.",
                         "Use an idea id from lab_register_idea or lab://ideas.");
}

namespace {

std::expected<json::Value, ToolError> run_tool(Lab& lab, const Call& call, std::string_view name,
                                               const std::optional<json::Value>& arguments) {
  if (name == "lab_status") return read_then<NoArgs>(arguments, [&](const NoArgs&) { return status(lab, call); });
  if (name == "lab_show") return read_then<ShowArgs>(arguments, [&](const ShowArgs& a) { return show(a, lab); });
  if (name == "lab_open_project") {
    return read_then<OpenArgs>(arguments, [&](const OpenArgs& a) { return short_path::open(a, lab, call); });
  }
  if (name == "lab_check_data") {
    return read_then<DataArgs>(arguments, [&](const DataArgs& a) { return check_data(a, lab, call); });
  }
  if (name == "lab_scan") return read_then<ScanArgs>(arguments, [&](const ScanArgs& a) { return scan(a, lab, call); });
  if (name == "lab_backtest") {
    return read_then<BacktestArgs>(arguments, [&](const BacktestArgs& a) { return backtest(a, lab, call); });
  }
  if (name == "lab_validate") {
    return read_then<RunArgs>(arguments, [&](const RunArgs& a) { return validate(a, lab, call); });
  }
  if (name == "lab_register_idea") {
    return read_then<RegisterArgs>(arguments, [&](const RegisterArgs& a) { return register_idea(a, lab, call); });
  }
  if (name == "lab_confirm") {
    // The return type is spelled out because the returns differ in type, std::unexpected and a
    // full expected, and a lambda cannot deduce one type from both.
    return read_then<ConfirmArgs>(arguments, [&](const ConfirmArgs& a) -> Outcome {
      // The idea is checked before the run: with idea "x" and run "y" the agent gets the idea
      // error alone.
      if (auto bad = check_idea_id(a.idea)) return std::unexpected(std::move(*bad));
      if (auto bad = check_run_id(a.run)) return std::unexpected(std::move(*bad));
      return confirm_wait::confirm(lab, a.idea, a.run, call);
    });
  }
  if (name == "lab_confirm_result") {
    return read_then<ConfirmResultArgs>(arguments, [&](const ConfirmResultArgs& a) -> Outcome {
      if (auto bad = check_idea_id(a.idea)) return std::unexpected(std::move(*bad));
      return confirm_wait::confirm_result(lab, a.idea, call);
    });
  }
  if (name == "lab_export") {
    return read_then<ExportArgs>(arguments, [&](const ExportArgs& a) { return export_run(a, lab, call); });
  }
  // Delegation tools get the JSON value itself instead of a parsed record. Absent arguments reach
  // them as an empty object.
  if (delegate::is_delegation_tool(name)) {
    return delegate::call(lab, name, arguments.value_or(json::Value(json::Object{})), call.cancel);
  }
  return std::unexpected(
      ToolError::make("unknown_tool", "There is no tool by that name.", "Call tools/list for the Quorvel tools."));
}

}  // namespace

std::expected<json::Value, ToolError> call(Lab& lab, const Call& call, std::string_view name,
                                           const std::optional<json::Value>& arguments) {
  auto outcome = run_tool(lab, call, name, arguments);
  // Refused arguments point back at the tool, which the agent calls again.
  if (!outcome && outcome.error().kind == "invalid_params" && !outcome.error().next) {
    // A next step the tool has set is kept, and other kinds, such as no_project, pass through
    // unchanged.
    outcome.error().next = next::fix_arguments(name);
  }
  return outcome;
}

}  // namespace qv::mcp::tools
