#include "quorvel-mcp/tools/validate.h"

#include <mutex>
#include <utility>

#include "qv-replies/trial_counts.h"
#include "quorvel-mcp/card/card.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/errors/engine_error_map.h"
#include "quorvel-mcp/tools/code_review.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/tools/run_lines.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {
namespace {

// The journal lines of the run are read leniently, as the validate tool
// asks; validate.report's trial count is read strictly, as one record.
using lenient::member;

// The reference of a run from its first journal line: its params only when
// the run has that one line, written here and not imported.
RunRef ref_of_lines(const json::Array& lines) {
  const json::Value& first = lines.front();
  RunRef ref;
  const json::Value* params = member(first, "params");
  if (lines.size() == 1 && lenient::count(member(first, "seq")) && !lenient::is_true(member(first, "imported")) &&
      params && params->is_object()) {
    auto plain = config::plain_params(params->as_object());
    if (plain) {
      ref.params = std::move(*plain);
    } else {
      ref.params = plain.error();
    }
  }
  ref.run_id = id_field(first, "run_id");
  if (const auto hash = lenient::text(member(first, "code_hash"))) {
    if (auto sha = app::norm_sha(*hash)) ref.code_sha256 = json::Value(*sha);
  }
  return ref;
}

}  // namespace

void keep_report(KeptReports& kept, const std::string& run_id, json::Value view) {
  std::lock_guard lock(kept.mu);
  if (kept.by_run.size() >= kKeptReports && !kept.by_run.contains(run_id)) kept.by_run.erase(kept.by_run.begin());
  kept.by_run.insert_or_assign(run_id, std::move(view));
}

std::expected<ReportView, ToolError> validate_run(Lab& lab, const std::string& root, const RunRef& run,
                                                  std::string_view file, const Call& call) {
  if (auto refused = refuse_skipped(root, file)) return std::unexpected(std::move(*refused));
  const std::string run_id = run.run_id.is_string() ? run.run_id.as_string() : std::string();
  auto reply = lab.engine("validate.report", json::Object{{"root", root}, {"run_id", run_id}}, &call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The trial count is read strictly: a reply whose count cannot be read is
  // the engine's error, never a count of 0.
  const auto counts = replies::ValidateReport::from_json(*reply);
  if (!counts) {
    return std::unexpected(server::malformed_reply("validate.report", counts.error()));
  }
  ReportView report = report_view(run, *reply, counts->trials_counted);
  if (const auto* r = member(*reply, "report"); r && r->is_object()) keep_report(lab.kept_reports(), run_id, report.view);
  return report;
}

std::expected<json::Value, ToolError> validate(const RunArgs& args, Lab& lab, const Call& call) {
  if (auto bad = check_run_id(args.run)) return std::unexpected(std::move(*bad));
  auto root = lab.project(call);
  if (!root) return std::unexpected(std::move(root.error()));
  auto lines = run_ref::lines_of(lab, *root, args.run, run_ref::Lines::every, call);
  if (!lines) return std::unexpected(std::move(lines.error()));
  const RunRef ref = ref_of_lines(*lines);
  const std::string file(lenient::text(member(lines->front(), "file")).value_or(""));
  auto report = validate_run(lab, *root, ref, file, call);
  if (!report) return std::unexpected(std::move(report.error()));
  if (report->view.is_object()) card::attach(report->view.as_object(), lab, *root, args.run);
  json::Value next = card::lead_next(report->view, "result", std::move(report->next));
  return ok(std::move(report->view), json::Object{{"counted", report->trials}}, std::move(next));
}

}  // namespace qv::mcp::tools
