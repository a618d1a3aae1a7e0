/*
 * Writes the trial counts as single JSON members and reads them back from whole replies. A reader
 * returns either a complete record or the text of the first error, so a partly filled record does
 * not get out. BacktestRun takes the reply's own count first and then its runs in order, and its
 * totals are worked out from those on each call.
 */
#include "qv-replies/trial_counts.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace qv::replies {

namespace {

// Only the presence of "run_id" matters; its value is not looked at.
bool recorded(const json::Value& record) { return record.is_object() && record.find("run_id") != nullptr; }

// Has three outcomes: an error for a recorded run with an unreadable count, an empty optional for
// a set that was not recorded, and otherwise the run. An entry that is not an object counts as not
// recorded.
std::expected<std::optional<RecordedRun>, std::string> run_of(const json::Value& record) {
  if (!recorded(record)) return std::optional<RecordedRun>();
  auto run = RecordedRun::from_json(record);
  if (!run) return std::unexpected(std::move(run.error()));
  return std::optional<RecordedRun>(*run);
}

// Reads each named count of `object` into its place; the first it cannot
// read is the error, named after `whose`.
std::expected<void, std::string> read_counts(const json::Value& object,
                                             std::initializer_list<std::pair<std::string_view, std::uint64_t*>> counts,
                                             std::string_view whose) {
  // The pointers lead into the caller's record, so the fields before a failing one are already
  // set; callers drop the record on an error.
  for (auto [name, into] : counts) {
    auto n = read_count(object, name);
    if (!n) return std::unexpected(std::string(whose) + n.error());
    *into = *n;
  }
  return {};
}

}  // namespace

json::Object::Member RecordedRun::run_no_member() const { return count_member(kRunNo, run_no); }

json::Object::Member RecordedRun::trial_no_member() const { return count_member(kTrialNo, trial_no); }

json::Object::Member RecordedRun::this_call_added_member() const {
  return count_member(kThisCallAdded, this_call_added);
}

json::Object::Member RecordedRun::trials_counted_member() const { return count_member(kTrialsCounted, trials_counted); }

std::expected<RecordedRun, std::string> RecordedRun::from_json(const json::Value& record) {
  RecordedRun out;
  // The order of this list decides which member is named when several are unreadable.
  auto read = read_counts(record,
                          {{kRunNo, &out.run_no},
                           {kTrialNo, &out.trial_no},
                           {kThisCallAdded, &out.this_call_added},
                           {kTrialsCounted, &out.trials_counted}},
                          "a recorded run's ");
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Each count is already a total, so the largest is taken, not the sum: a reply of 3 with runs of 4
// and 2 gives 4.
std::uint64_t BacktestRun::counted() const {
  std::uint64_t out = trials_counted.value_or(0);
  for (const auto& run : runs)
    if (run) out = std::max(out, run->trials_counted);
  return out;
}

// Each run holds only its own share here, so these are summed.
std::uint64_t BacktestRun::added() const {
  std::uint64_t out = 0;
  for (const auto& run : runs)
    if (run) out += run->this_call_added;
  return out;
}

// The empty check must come before back(). A last set that was not recorded gives 0 even when
// earlier ones have numbers.
std::uint64_t BacktestRun::last_run_no() const { return runs.empty() || !runs.back() ? 0 : runs.back()->run_no; }

std::expected<BacktestRun, std::string> BacktestRun::from_json(const json::Value& reply) {
  if (!reply.is_object()) return std::unexpected(std::string("the reply is not an object"));
  // Null is accepted, as no set may have been recorded, but a missing member is an error.
  auto own = read_count_or_null(reply, kTrialsCounted);
  if (!own) return std::unexpected("the reply's " + own.error());
  BacktestRun out{*own, {}};
  const json::Value* runs = reply.find("runs");
  // Here the reply itself is read as the one run; without a "run_id" it still adds one empty
  // entry.
  if (!runs || !runs->is_array()) {
    auto run = run_of(reply);
    if (!run) return std::unexpected(std::move(run.error()));
    out.runs.push_back(*run);
    return out;
  }
  for (const json::Value& record : runs->as_array()) {
    auto run = run_of(record);
    if (!run) return std::unexpected(std::move(run.error()));
    // Empty entries are kept too, so that the last entry stands for the last set.
    out.runs.push_back(*run);
  }
  return out;
}

// Returns one member, which the caller places in an object.
json::Object::Member ValidateReport::to_json() const { return count_member(kTrialsCounted, trials_counted); }

std::expected<ValidateReport, std::string> ValidateReport::from_json(const json::Value& reply) {
  if (!reply.is_object()) return std::unexpected(std::string("the reply is not an object"));
  auto n = read_count(reply, kTrialsCounted);
  if (!n) return std::unexpected("the reply's " + n.error());
  return ValidateReport{*n};
}

// "runs" is a number in this reply, while in backtest.run's it is the array of records.
json::Object::Member JournalSummary::runs_member() const { return count_member(kRuns, runs); }

json::Object::Member JournalSummary::trials_counted_member() const {
  return count_member(kTrialsCounted, trials_counted);
}

json::Object::Member JournalSummary::trials_missing_member() const {
  return count_member(kTrialsMissing, trials_missing);
}

json::Object::Member JournalSummary::imported_runs_member() const { return count_member(kImportedRuns, imported_runs); }

std::expected<JournalSummary, std::string> JournalSummary::from_json(const json::Value& reply) {
  if (!reply.is_object()) return std::unexpected(std::string("the reply is not an object"));
  JournalSummary out;
  auto read = read_counts(reply,
                          {{kRuns, &out.runs},
                           {kTrialsCounted, &out.trials_counted},
                           {kTrialsMissing, &out.trials_missing},
                           {kImportedRuns, &out.imported_runs}},
                          "the reply's ");
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace qv::replies
