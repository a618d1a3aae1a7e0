// The runs a lab validation compares: the run's own returns, the latest run
// on the run's data of every other parameter set of its strategy, every
// other distinct trial on the same data, and the whole search on it. A series
// joins only when its file still hashes to its journal line and it covers
// exactly the run's dates.
#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/parallel.h"

namespace qv {

namespace {

// Matching returns' values when they cover exactly the validated run's dates.
std::optional<std::vector<double>> on_dates(Returns returns, std::span<const Label> labels) {
  const std::vector<Label> own = returns.labels();
  if (!std::equal(own.begin(), own.end(), labels.begin(), labels.end())) return std::nullopt;
  return std::move(returns.values);
}

// The run's returns values when they can stand beside the validated run's.
std::optional<std::vector<double>> usable_series(const Journal& journal, const chain::ScannedRun& run,
                                                 std::span<const Label> labels) {
  if (!run.ret) return std::nullopt;
  auto returns = journal.returns(run.entry.run_id);
  if (!returns) return std::nullopt;
  auto hash = chain::returns_hash(*returns);
  if (!hash || *hash != *run.ret) return std::nullopt;
  return on_dates(std::move(*returns), labels);
}

// The usable series of one validation's runs, each file read once: the
// trial matrix, the search and the own rows mostly read the same files.
class SeriesReads {
 public:
  SeriesReads(const Journal& journal, std::span<const Label> labels) : journal_(journal), labels_(labels) {}

  // The returns the returns check read and found matching, by the runs'
  // places in the scan: only their dates are left to compare, side by side.
  void take(const chain::Scan& scan, std::vector<std::optional<Returns>> checked) {
    std::vector<std::optional<std::vector<double>>> series(checked.size());
    sys::parallel_for(checked.size(), sys::parallel_workers(), [&](std::size_t i) {
      if (checked[i]) series[i] = on_dates(std::move(*checked[i]), labels_);
    });
    for (std::size_t i = 0; i < checked.size(); ++i)
      if (checked[i]) read_.try_emplace(&scan.runs[i], std::move(series[i]));
  }

  // Reads these runs' files side by side, ahead of the look-ups; what each
  // run's series is does not depend on when it is read.
  void read_ahead(const std::vector<const chain::ScannedRun*>& runs) {
    std::vector<const chain::ScannedRun*> unread;
    for (const chain::ScannedRun* run : runs)
      if (!read_.contains(run)) unread.push_back(run);
    std::vector<std::optional<std::vector<double>>> series(unread.size());
    sys::parallel_for(unread.size(), sys::parallel_workers(),
                      [&](std::size_t i) { series[i] = usable_series(journal_, *unread[i], labels_); });
    for (std::size_t i = 0; i < unread.size(); ++i) read_.try_emplace(unread[i], std::move(series[i]));
  }

  const std::optional<std::vector<double>>& of(const chain::ScannedRun& run) {
    auto it = read_.find(&run);
    if (it == read_.end()) it = read_.emplace(&run, usable_series(journal_, run, labels_)).first;
    return it->second;
  }

  // The run's series for the last look-up of it, moved out rather than copied.
  std::optional<std::vector<double>> last_of(const chain::ScannedRun& run) {
    auto it = read_.find(&run);
    if (it == read_.end()) return usable_series(journal_, run, labels_);
    std::optional<std::vector<double>> out = std::move(it->second);
    read_.erase(it);
    return out;
  }

 private:
  const Journal& journal_;
  std::span<const Label> labels_;
  std::unordered_map<const chain::ScannedRun*, std::optional<std::vector<double>>> read_;
};

bool same_data(const JournalEntry& run, const JournalEntry& other) {
  if (run.data_fingerprint) return other.data_fingerprint == run.data_fingerprint;
  return other.file == run.file;
}

std::string_view bare(std::string_view fingerprint) { return sys::without_sha256_prefix(fingerprint); }

// A sibling's returns join the trial matrix only when they were made on the
// run's data: other data of the same dates would grade the run against
// trials that never saw it.
bool on_run_data(const JournalEntry& run, const JournalEntry& other, const std::vector<std::string>& linked) {
  if (other.data_fingerprint == run.data_fingerprint) return true;
  if (!run.data_fingerprint || !other.data_fingerprint) return false;
  return std::find(linked.begin(), linked.end(), bare(*other.data_fingerprint)) != linked.end();
}

struct SearchRows {
  std::vector<std::vector<double>> rows;
  std::uint64_t own_index = 0;
  std::uint64_t trials = 0;
  std::uint64_t judged = 0;
};

// Every distinct trial on the run's data, whatever its file or code: each
// returns series once, in line order, so that every run of the search sees
// the same matrix. A trial is judged when its returns are one of the rows.
SearchRows search_rows(SeriesReads& reads, const chain::Scan& scan, const chain::ScannedRun& self,
                       std::span<const double> values, const std::vector<std::string>& linked) {
  SearchRows out;
  std::unordered_map<std::string, std::optional<std::string>> trials;  // trial key to returns hash
  std::unordered_map<std::string, std::uint64_t> joined;               // returns hash to row
  for (const auto& run : scan.runs) {
    if (!on_run_data(self.entry, run.entry, linked)) continue;
    trials.try_emplace(chain::trial_key(run.entry, run.ret), run.ret);
    // A series whose file failed for one run may still join from another's.
    if (!run.ret || joined.contains(*run.ret)) continue;
    if (&run == &self) {
      out.rows.emplace_back(values.begin(), values.end());
    } else if (const auto& series = reads.of(run)) {
      out.rows.push_back(*series);
    } else {
      continue;
    }
    joined.emplace(*run.ret, out.rows.size() - 1);
  }
  out.own_index = joined.at(*self.ret);
  out.trials = trials.size();
  for (const auto& [key, ret] : trials)
    if (ret && joined.contains(*ret)) ++out.judged;
  return out;
}

// The runs of the run's own data, one per strategy, parameter set and
// returns, the run's own first; the missing count those not usable.
lab::OwnRows own_rows(SeriesReads& reads, const chain::Scan& scan, const JournalEntry& entry,
                      std::span<const double> values) {
  lab::OwnRows out;
  std::unordered_set<std::string> keys;
  for (const auto& run : scan.runs) keys.insert(chain::trial_key(run.entry, run.ret));
  const std::uint64_t counted = scan.counted_trials();
  out.missing = counted > keys.size() ? counted - keys.size() : 0;

  const chain::ScannedRun* self = scan.find_run(entry.run_id);
  using Triple = std::tuple<std::string, std::string, std::string>;
  auto triple = [](const chain::ScannedRun& run) {
    return Triple{run.entry.structure_hash, journal::param_key(run.entry.params), run.ret.value_or("")};
  };
  std::set<Triple> seen;
  if (self != nullptr) seen.insert(triple(*self));
  out.rows.emplace_back(values.begin(), values.end());
  for (const auto& run : scan.runs) {
    if (&run == self || !same_data(entry, run.entry)) continue;
    if (!seen.insert(triple(run)).second) continue;
    // The own rows are the gathering's last look at each series.
    auto series = reads.last_of(run);
    if (!series) {
      ++out.missing;
      continue;
    }
    out.rows.push_back(std::move(*series));
  }
  return out;
}

}  // namespace

std::vector<chain::Tripwire> lab::refusals_for(const chain::Scan& scan, const JournalEntry& entry) {
  std::vector<chain::Tripwire> out;
  for (const auto& tripwire : scan.tripwires) {
    const chain::ScannedRun* run = scan.find_run(tripwire.run_id);
    if (run != nullptr && run->entry.code_hash == entry.code_hash) out.push_back(tripwire);
  }
  return out;
}

std::vector<lab::FailedCheck> lab::look_aheads_for(const chain::Scan& scan, const JournalEntry& entry) {
  std::vector<FailedCheck> out;
  for (const auto& failure : scan.look_aheads) {
    const chain::ScannedRun* run = scan.find_run(failure.run_id);
    if (run == nullptr || run->entry.code_hash != entry.code_hash ||
        run->entry.data_fingerprint != entry.data_fingerprint ||
        (!entry.data_fingerprint && run->entry.file != entry.file))
      continue;
    const FailedCheck check{failure.check, failure.label};
    if (std::find(out.begin(), out.end(), check) == out.end()) out.push_back(check);
  }
  return out;
}

std::expected<lab::Gathered, JournalError> Journal::gather(const std::string& run_id,
                                                         const std::vector<std::string>& linked) const {
  auto scanned = read_scan(false);
  if (!scanned) return std::unexpected(scanned.error());
  chain::Scan& scan = *scanned;
  // The returns check reads whole the files the rows below compare: it hands
  // their returns on rather than have them read again.
  const chain::ScannedRun* const found = scan.find_run(run_id);
  std::vector<char> compared(scan.runs.size(), 0);
  for (std::size_t i = 0; found != nullptr && i < scan.runs.size(); ++i) {
    const JournalEntry& other = scan.runs[i].entry;
    compared[i] =
        &scan.runs[i] != found && (on_run_data(found->entry, other, linked) || same_data(found->entry, other));
  }
  std::vector<std::optional<Returns>> checked = check_returns(scan, compared);
  const chain::Integrity integrity = scan.integrity();

  lab::Gathered out;
  out.integrity_ok = integrity.ok;
  out.integrity_message = integrity.message;
  out.trials = scan.trials_counted();

  const chain::ScannedRun* run = found;
  if (run == nullptr) return std::unexpected(JournalError::not_found(run_id));
  if (!run->ret)
    return std::unexpected(JournalError::invalid(
        "this run was written before Quorvel's hash chain and has no returns hash; run it again in Quorvel to "
        "validate it"));
  auto returns = this->returns(run_id);
  if (!returns) return std::unexpected(returns.error());
  auto hash = chain::returns_hash(*returns);
  if (!hash) return std::unexpected(hash.error());
  if (*hash != *run->ret)
    return std::unexpected(
        JournalError::invalid("the run's returns file does not match the journal (changed outside Quorvel)"));
  out.labels = returns->labels();
  out.returns = std::move(*returns);
  out.entry = run->entry;
  out.returns_hash = *run->ret;

  // Each parameter set once, in order of first appearance; its latest run
  // on the run's data stands for it, but the validated run alone stands for
  // its own set. A set with no run on that data is left out.
  const std::string own_key = journal::param_key(run->entry.params);
  std::vector<std::string> order;
  std::unordered_map<std::string, const chain::ScannedRun*> chosen;
  for (const auto& other : scan.runs) {
    if (other.entry.structure_hash != run->entry.structure_hash || other.entry.file != run->entry.file) continue;
    std::string key = journal::param_key(other.entry.params);
    if (!chosen.contains(key)) {
      order.push_back(key);
      chosen[key] = nullptr;
    }
    if ((key == own_key && &other != run) || !on_run_data(run->entry, other.entry, linked)) continue;
    chosen[key] = &other;
  }
  chosen[own_key] = run;
  // The files every part below reads first: the sets' picks and the first
  // run of each returns of the search.
  SeriesReads reads(*this, out.labels);
  reads.take(scan, std::move(checked));
  std::vector<const chain::ScannedRun*> ahead;
  for (const auto& key : order)
    if (chosen[key] != nullptr && chosen[key] != run) ahead.push_back(chosen[key]);
  std::unordered_set<std::string_view> searched{*run->ret};
  for (const auto& other : scan.runs)
    if (other.ret && on_run_data(run->entry, other.entry, linked) && searched.insert(*other.ret).second)
      ahead.push_back(&other);
  reads.read_ahead(ahead);
  for (const auto& key : order) {
    const chain::ScannedRun* pick = chosen[key];
    if (pick == nullptr) {
      ++out.skipped;
      continue;
    }
    if (pick == run) {
      out.target_index = out.rows.size();
      out.rows.push_back(out.returns.values);
    } else if (const auto& series = reads.of(*pick)) {
      out.rows.push_back(*series);
    } else {
      ++out.skipped;
      continue;
    }
    out.row_params.push_back(lab::params_of(pick->entry.params));
  }

  out.refusals = lab::refusals_for(scan, out.entry);
  SearchRows search = search_rows(reads, scan, *run, out.returns.values, linked);
  out.search = std::move(search.rows);
  out.search_index = search.own_index;
  out.data_trials = search.trials;
  out.search_judged = search.judged;
  out.look_aheads = lab::look_aheads_for(scan, out.entry);
  lab::OwnRows own = own_rows(reads, scan, out.entry, out.returns.values);
  out.own_rows = std::move(own.rows);
  out.own_missing = own.missing;
  return out;
}

}  // namespace qv
