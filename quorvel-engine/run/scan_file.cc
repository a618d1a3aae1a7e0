/*
 * Reads one strategy file, has it analysed, and turns the outcome into a JSON report or a reason
 * not to run the file. A scan request parses its parameters and resolves the project first, then
 * does the file work inside one blocking job. Text, hash and report travel together in one Scanned
 * value, so all three describe the same read. A file with errors still gets an ordinary scan
 * answer; a failed read, bad encoding or a failed analysis becomes an RPC error.
 */
#include "quorvel-engine/run/scan_file.h"

#include <fmt/format.h>

#include "qv-json/fields.h"
#include "qv-sentinel/report/report_json.h"
#include "qv-sys/utf8.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/core/project_files.h"
#include "quorvel-engine/project/project_open.h"

namespace qv::lab {

namespace {

struct ScanParams {
  static constexpr std::string_view kName = "ScanParams";
  std::string file;
  void fields(json::Record& r) { r.required("file", file); }
};

json::Value scan_json(const Scanned& scanned) {
  const report::Report& r = scanned.report;
  json::Array findings;
  findings.reserve(r.findings.size());
  for (const auto& f : r.findings) findings.push_back(report::finding_json(f));
  // These three members are present in every answer. The flags that follow are added only when
  // set, so a reader must take an absent one as false.
  json::Object out{
      {"findings", std::move(findings)},
      {"params", report::params_json(r.params)},
      {"structureHash", r.structure_hash},
  };
  if (r.syntax_error) out.push_back("syntaxError", true);
  if (r.syntax_at) out.push_back("syntaxErrorAt", report::syntax_at_json(*r.syntax_at));
  if (r.hash_unstable) out.push_back("hashUnstable", true);
  if (r.analysis_skipped) out.push_back("analysisSkipped", std::string(report::skip_text(*r.analysis_skipped)));
  out.push_back("sha256", scanned.sha256);
  // This applies the same rule that refuses a run: a report with no visible findings but one
  // silenced error still answers blocking true.
  out.push_back("blocking", scanned.blocking_reason().has_value());
  out.push_back("suppressed_errors", json::Value(static_cast<unsigned long long>(r.suppressed.size())));
  return out;
}

}  // namespace

// The first matching rule decides. A report with a syntax error or a skipped analysis answers with
// that alone, even when it also holds error findings.
std::optional<json::Object> Scanned::blocking_reason() const {
  if (report.syntax_error) {
    json::Object reason{{"reason", "syntax_error"}};
    if (report.syntax_at) reason.push_back("syntax_error_at", report::syntax_at_json(*report.syntax_at));
    return reason;
  }
  if (report.analysis_skipped)
    return json::Object{{"reason", "analysis_skipped"},
                        {"detail", std::string(report::skip_text(*report.analysis_skipped))}};
  json::Array errors;
  for (const auto* list : {&report.findings, &report.suppressed})
    for (const auto& f : *list)
      if (f.severity == "error") errors.push_back(report::finding_json(f));
  if (errors.empty()) return std::nullopt;
  return json::Object{{"reason", "findings"}, {"findings", std::move(errors)}};
}

Result<Scanned> scan_file(const std::string& root, std::string_view path) {
  // Everything below works on these bytes. A second read could meet an edited file, and the hash
  // would no longer belong to the reviewed text.
  auto read = gate::read_once(root, path, kStrategyFileBytes);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!sys::is_utf8(read->bytes))
    return std::unexpected(
        RpcError::with_path(code::invalid_params, "invalid_params", fmt::format("not UTF-8 text: {}", path), path));
  auto reviewed = report::analyze(read->bytes);
  // This is the analyser failing, not a fault it found in the file. An unchecked file is refused,
  // never returned as one without findings.
  if (!reviewed) {
    RpcError e = RpcError::make(code::sentinel_blocked, "sentinel_blocked",
                                fmt::format("Sentinel could not check {}: {}", path, reviewed.error().message()));
    e.data.push_back("reason", "not_checked");
    return std::unexpected(std::move(e));
  }
  return Scanned{std::move(read->bytes), std::move(read->sha256), std::move(*reviewed)};
}

Result<> sentinel_scan(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<ScanParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  auto project = methods::project_for(engine, trust.root);
  if (!project) return std::unexpected(std::move(project.error()));
  // The job owns its copy of the root and the moved file name, so it needs none of this call's
  // locals.
  return gate::blocking<json::Value>(ctx, engine, [root = project->root, file = std::move(p->file)]() -> Result<> {
    // The folder check comes before the read, so a refused name never reaches scan_file.
    if (auto ok = files::refuse_quorvel_folder(root, file); !ok) return std::unexpected(std::move(ok.error()));
    auto scanned = scan_file(root, file);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return scan_json(*scanned);
  });
}

}  // namespace qv::lab
