#include "qv-journal/journal/journal_wire.h"

#include <cmath>

namespace qv::wire {

namespace {

json::Value number(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }
json::Value number(const std::optional<double>& d) { return d ? number(*d) : json::Value(); }

template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

void entry_members(json::Object& out, const JournalEntry& e) {
  json::Object params;
  params.reserve(e.params.size());
  for (const auto& [name, value] : e.params) params.push_back(name, pyjson::to_value(value));
  json::Object metrics;
  metrics.reserve(e.metrics.size());
  for (const auto& [name, value] : e.metrics) metrics.push_back(name, number(value));
  out.push_back("run_id", json::Value(e.run_id));
  out.push_back("ts", number(e.ts));
  out.push_back("file", json::Value(e.file));
  out.push_back("code_hash", json::Value(e.code_hash));
  out.push_back("structure_hash", json::Value(e.structure_hash));
  out.push_back("params", json::Value(std::move(params)));
  out.push_back("data_fingerprint", or_null(e.data_fingerprint));
  out.push_back("periods_per_year", number(e.periods_per_year));
  out.push_back("n_obs", json::Value(e.n_obs));
  out.push_back("metrics", json::Value(std::move(metrics)));
}

}  // namespace

json::Value to_json(const JournalEntry& entry) {
  json::Object out;
  entry_members(out, entry);
  return out;
}

json::Value to_json(const chain::RunView& view) {
  json::Object out;
  out.reserve(17);
  out.push_back("run_no", json::Value(view.run_no));
  out.push_back("trial_no", json::Value(view.trial_no));
  out.push_back("duplicate_of", or_null(view.duplicate_of));
  out.push_back("seq", or_null(view.seq));
  out.push_back("by", or_null(view.by));
  out.push_back("verdict", json::Value(view.verdict));
  if (view.imported) out.push_back("imported", json::Value(true));
  entry_members(out, view.entry);
  return out;
}

json::Value to_json(const chain::RunVerdict& v) {
  json::Array failed(v.failed.begin(), v.failed.end());
  json::Array warned(v.warned.begin(), v.warned.end());
  json::Object out;
  out.push_back("run_id", json::Value(v.run_id));
  out.push_back("validated", json::Value(v.validated));
  out.push_back("robust", json::Value(v.robust));
  out.push_back("label", json::Value(v.label));
  out.push_back("fails", json::Value(v.fails));
  out.push_back("checks", json::Value(v.checks));
  out.push_back("failed", json::Value(std::move(failed)));
  out.push_back("warns", json::Value(v.warns));
  out.push_back("warned", json::Value(std::move(warned)));
  out.push_back("text", json::Value(v.text));
  out.push_back("times_validated", json::Value(v.times_validated));
  out.push_back("note", or_null(v.note));
  return out;
}

json::Value to_json(const chain::Summary& s) {
  json::Object out;
  out.push_back("total", json::Value(s.total));
  out.push_back("trials_counted", json::Value(s.trials_counted));
  out.push_back("trials_in_journal", json::Value(s.trials_in_journal));
  out.push_back("trials_missing", json::Value(s.trials_missing));
  out.push_back("latest_run", s.latest_run ? to_json(*s.latest_run) : json::Value());
  out.push_back("latest_verdict", s.latest_verdict ? to_json(*s.latest_verdict) : json::Value());
  out.push_back("imported_runs", json::Value(s.imported_runs));
  out.push_back("integrity", s.integrity.to_json());
  return out;
}

json::Value to_json(const StrategyRow& row) {
  json::Value best_robust;
  if (const auto& b = row.best_robust) {
    json::Object o;
    o.push_back("run_id", json::Value(b->run_id));
    o.push_back("run_no", json::Value(b->run_no));
    o.push_back("label", json::Value(b->label));
    o.push_back("sharpe", number(b->sharpe));
    o.push_back("max_drawdown", number(b->max_drawdown));
    o.push_back("dsr", number(b->dsr));
    if (b->extra_reason) o.push_back("extra_reason", json::Value(extra_reason_name(*b->extra_reason)));
    o.push_back("code_hash", json::Value(b->code_hash));
    o.push_back("code_changed", or_null(b->code_changed));
    o.push_back("file_present", json::Value(b->file_present));
    best_robust = std::move(o);
  }
  json::Value best_any;
  if (const auto& b = row.best_any) {
    json::Object o;
    o.push_back("run_id", json::Value(b->run_id));
    o.push_back("run_no", json::Value(b->run_no));
    o.push_back("sharpe", number(b->sharpe));
    best_any = std::move(o);
  }
  json::Object out;
  out.push_back("key", json::Value(row.key));
  out.push_back("file", json::Value(row.file));
  out.push_back("runs", json::Value(row.runs));
  out.push_back("trials", json::Value(row.trials));
  out.push_back("robust_runs", json::Value(row.robust_runs));
  out.push_back("best_robust", std::move(best_robust));
  out.push_back("best_any", std::move(best_any));
  out.push_back("latest_ts", number(row.latest_ts));
  return out;
}

json::Value to_json(const strategies::More& more) {
  json::Object out;
  out.push_back("strategies", json::Value(more.strategies));
  out.push_back("runs", json::Value(more.runs));
  return out;
}

json::Value to_json(const strategies::Counts& counts) {
  json::Object out;
  out.push_back("robust", json::Value(counts.robust));
  out.push_back("not_robust", json::Value(counts.not_robust));
  out.push_back("not_validated", json::Value(counts.not_validated));
  return out;
}

}  // namespace qv::wire
