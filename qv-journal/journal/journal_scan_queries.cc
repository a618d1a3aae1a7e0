// What the views and writers ask of a scan: listing rows, shown verdicts
// and the imported mark.
#include "qv-journal/journal/journal_scan.h"

namespace qv::chain {

namespace {

RunVerdict not_validated(const std::string& run_id) {
  RunVerdict v;
  v.run_id = run_id;
  v.label = "Not validated";
  v.text = "Not validated";
  return v;
}

}  // namespace

const ScannedRun* Scan::find_run(std::string_view run_id) const {
  auto at = run_index.find(run_id_hash(run_id), [&](std::uint32_t i) { return runs[i].entry.run_id == run_id; });
  return at ? &runs[*at] : nullptr;
}

bool Scan::imported(const ScannedRun& run) const {
  return has_anchor_dir && (!anchor || (anchor->imported && (!run.seq || *run.seq <= *anchor->imported)));
}

RunView Scan::view(const ScannedRun& run) const {
  RunView row;
  row.run_no = run.run_no;
  row.trial_no = run.trial_no;
  row.duplicate_of = run.duplicate_of;
  row.by = run.by;
  row.seq = run.seq;
  row.entry = run.entry;
  row.verdict = verdict_of(run.entry.run_id).text;
  row.imported = imported(run);
  return row;
}

RunVerdict Scan::verdict_of(const std::string& run_id) const {
  auto log = verdict_logs.find(run_id);
  if (log == verdict_logs.end()) return flag_imported(not_validated(run_id));
  const std::uint64_t trials = trials_counted();
  return flag_imported(log->second.latest.view(log->second.lines, trials, account_trials));
}

RunVerdict Scan::flag_imported(RunVerdict verdict) const {
  const ScannedRun* run = find_run(verdict.run_id);
  if (run == nullptr || !imported(*run)) return verdict;
  verdict.validated = false;
  verdict.robust = false;
  verdict.label = "Not validated";
  verdict.text = "Not validated";
  verdict.note = std::string(kImportedNote);
  return verdict;
}

std::unordered_map<std::string, std::size_t> Scan::shown_lines() const {
  std::unordered_map<std::string, std::size_t> shown;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const StoredVerdict& v = verdicts[i].second;
    auto [kept, fresh] = shown.try_emplace(v.run_id, i);
    if (!fresh && (!weighty(verdicts[kept->second].second) || weighty(v))) kept->second = i;
  }
  return shown;
}

std::unordered_set<std::string> Scan::verdict_hashes() const {
  std::unordered_set<std::string> hashes;
  for (const auto& [record, verdict] : verdicts) hashes.insert(records[record].hash);
  return hashes;
}

}  // namespace qv::chain
