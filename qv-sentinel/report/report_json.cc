/*
 * Builds JSON objects from a report by pushing members in the order in which they are to be
 * written. report_json is the outer step and calls the other three functions for the nested
 * pieces.
 */
#include "qv-sentinel/report/report_json.h"

#include "qv-sys/utf8.h"

namespace qv::report {

json::Value finding_json(const analyzer::Finding& f) {
  json::Object o;
  o.push_back("rule", f.rule);
  o.push_back("severity", f.severity);
  o.push_back("message", f.message);
  o.push_back("line", f.line);
  o.push_back("col", f.col);
  // An absent position or ref leaves its key out altogether; no null is written.
  if (f.end_line) o.push_back("endLine", *f.end_line);
  if (f.end_col) o.push_back("endCol", *f.end_col);
  if (f.ref) o.push_back("ref", *f.ref);
  return o;
}

json::Value syntax_at_json(const SyntaxAt& at) {
  return json::Object{{"line", at.line}, {"col", at.col}, {"message", at.message}};
}

json::Value params_json(const Params& params) {
  json::Object o;
  for (const auto& [name, value] : params.entries()) {
    if (auto* i = std::get_if<num::BigInt>(&value.v)) {
      // The fits_i64 check must come first, as to_i64 is called only for values that fit. Readers
      // therefore have to accept either a number or a text for an int parameter.
      o.push_back(name, i->fits_i64() ? json::Value(static_cast<long long>(i->to_i64())) : json::Value(i->decimal()));
    } else if (auto* d = std::get_if<double>(&value.v)) {
      o.push_back(name, *d);
    } else {
      // A Python text may hold a lone surrogate, which JSON text cannot.
      o.push_back(name, sys::lossy_utf8(std::get<std::string>(value.v), sys::Replace::maximal_prefix));
    }
  }
  return o;
}

json::Value report_json(const Report& report) {
  json::Array findings;
  for (const auto& f : report.findings) findings.push_back(finding_json(f));
  json::Object o;
  o.push_back("findings", std::move(findings));
  o.push_back("params", params_json(report.params));
  // Written even when the hash is empty, unlike the flags below, which appear only when set.
  o.push_back("structureHash", report.structure_hash);
  if (report.syntax_error) o.push_back("syntaxError", true);
  if (report.syntax_at) o.push_back("syntaxErrorAt", syntax_at_json(*report.syntax_at));
  if (report.hash_unstable) o.push_back("hashUnstable", true);
  if (report.analysis_skipped) o.push_back("analysisSkipped", skip_text(*report.analysis_skipped));
  // Suppressed findings are given as a count only, and the key is there for zero too.
  o.push_back("suppressed_errors", report.suppressed.size());
  return o;
}

}  // namespace qv::report
