// The trial counts of the engine's replies, one record per reply: the engine
// writes each member with `to_json` and the tool server reads it by the same
// name, so that a member renamed on one side is renamed on both. A record with
// `from_json` is read strictly: a count it cannot read is an error, never 0.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "qv-replies/count.h"

namespace qv::replies {

inline constexpr std::string_view kTrialsCounted = "trials_counted";

// One run backtest.run recorded: its number in the journal, its trial's
// number on its data, whether this call added its trial (1) or found it
// counted already (0), and the trials counted on its data with it. The engine
// writes each member in its place among the run record's others.
struct RecordedRun {
  static constexpr std::string_view kRunNo = "run_no";
  static constexpr std::string_view kTrialNo = "trial_no";
  static constexpr std::string_view kThisCallAdded = "this_call_added";

  std::uint64_t run_no = 0;
  std::uint64_t trial_no = 0;
  std::uint64_t this_call_added = 0;
  std::uint64_t trials_counted = 0;

  json::Object::Member run_no_member() const;
  json::Object::Member trial_no_member() const;
  json::Object::Member this_call_added_member() const;
  json::Object::Member trials_counted_member() const;
  static std::expected<RecordedRun, std::string> from_json(const json::Value& record);
};

// backtest.run's reply: its own count (none when no set was recorded) and,
// in order, each run's; a set that failed before it was recorded (a record
// without "run_id") carries none. Without "runs" the reply is its one run.
struct BacktestRun {
  std::optional<std::uint64_t> trials_counted;
  std::vector<std::optional<RecordedRun>> runs;

  // The largest count of the reply and its runs; 0 when none carries one.
  std::uint64_t counted() const;
  // The trials this call added, over its recorded runs.
  std::uint64_t added() const;
  // The last set's run number; 0 when it was not recorded.
  std::uint64_t last_run_no() const;
  static std::expected<BacktestRun, std::string> from_json(const json::Value& reply);
};

// validate.report's reply: the trials counted on the run's data.
struct ValidateReport {
  std::uint64_t trials_counted = 0;

  json::Object::Member to_json() const;
  static std::expected<ValidateReport, std::string> from_json(const json::Value& reply);
};

// journal.summary's reply: the runs in the project's journal and its trial
// counts, each written by the engine in its place among the reply's other
// members and read strictly by the tool server.
struct JournalSummary {
  static constexpr std::string_view kRuns = "runs";
  static constexpr std::string_view kTrialsMissing = "trials_missing";
  static constexpr std::string_view kImportedRuns = "imported_runs";

  std::uint64_t runs = 0;
  std::uint64_t trials_counted = 0;
  std::uint64_t trials_missing = 0;
  std::uint64_t imported_runs = 0;

  json::Object::Member runs_member() const;
  json::Object::Member trials_counted_member() const;
  json::Object::Member trials_missing_member() const;
  json::Object::Member imported_runs_member() const;
  static std::expected<JournalSummary, std::string> from_json(const json::Value& reply);
};

}  // namespace qv::replies
