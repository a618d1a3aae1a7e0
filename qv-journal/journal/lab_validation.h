// The journal's side of a lab validation: a run gathered with the other
// parameter sets of its strategy and every other trial on its data, graded
// by the statistics library, and the verdict that grade leaves in the
// journal. Everything here runs inside a blocking job of the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-journal/journal/data_holds.h"
#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/journal/lab_extras.h"
#include "qv-journal/journal/returns.h"
#include "qv-journal/journal/side_file.h"
#include "qv-journal/journal/stored_verdict.h"
#include "qv-json/pyjson.h"
#include "qv-json/value.h"
#include "qv-validate/gates.h"
#include "qv-validate/grade.h"
#include "qv-validate/outcome.h"
#include "qv-validate/report.h"

namespace qv::lab {

// The run and the series the grade and the cross-run checks compare it with.
struct Gathered {
  Returns returns;
  std::vector<Label> labels;
  JournalEntry entry;
  std::string returns_hash;
  // One series per parameter set of the strategy, the run's own among them.
  std::vector<std::vector<double>> rows;
  std::vector<json::Object> row_params;
  // The run's returns first, then every other distinct trial on its data.
  std::vector<std::vector<double>> own_rows;
  // The whole search: each distinct returns series of the trials on the
  // run's data (or data tied to it) over its dates, in line order.
  std::vector<std::vector<double>> search;
  std::optional<std::string> integrity_message;
  std::uint64_t trials = 0;  // raised to the trial floor
  std::uint64_t target_index = 0;
  std::uint64_t skipped = 0;
  std::uint64_t own_missing = 0;
  std::uint64_t search_index = 0;  // the run's series in `search`
  // Trials of `data_trials` whose returns are a series of `search`.
  std::uint64_t search_judged = 0;
  bool integrity_ok = true;
  // What the sandbox refused any run of the run's code, in line order.
  std::vector<chain::Tripwire> refusals;
  // The look-ahead checks that failed on a run of the run's code and data.
  std::vector<FailedCheck> look_aheads;
  // Distinct trials in the journal on the run's data (or data tied to it).
  std::uint64_t data_trials = 0;
};

// How many of the trials counted on the run's data the rows that judge the
// whole search (PBO, walk-forward, purged CV) judged, and how many of the
// others this project's journal does not hold. A search that judged fewer
// cannot give Robust.
struct Search {
  std::uint64_t judged = 0;
  std::uint64_t counted = 0;
  std::uint64_t elsewhere = 0;
  bool short_of() const { return judged < counted; }
};
Search search_of(const Gathered& gathered, const LabExtras& extras);

struct OwnRows {
  std::vector<std::vector<double>> rows;
  std::uint64_t missing = 0;
};

struct LabValidation {
  report::ValidationReport report;
  grade::Grade grade;  // before the journal's verdict rules
  std::vector<report::Gate> gates;
  chain::RunVerdict verdict;
  std::vector<outcome::NotRun> not_run;
  std::optional<Luck> luck;
  DataHolds data_holds;
  std::uint64_t trials = 0;
  std::uint64_t rows = 0;
  std::uint64_t skipped = 0;
  std::vector<chain::Tripwire> refusals;  // the gathered runs'
  Search search;
};

// The tripwire records of every run of the scan with the entry's code.
std::vector<chain::Tripwire> refusals_for(const chain::Scan& scan, const JournalEntry& entry);

// The failing "Sandbox tripwire" row of those records.
report::Check tripwire_row(std::span<const chain::Tripwire> refusals);

// The look-ahead records of every run of the scan with the entry's code on
// its data (the same data fingerprint, or the same file without one), one
// per check and label, in line order.
std::vector<FailedCheck> look_aheads_for(const chain::Scan& scan, const JournalEntry& entry);

// The failing row of a look-ahead check, "Look-ahead (future-change)" and
// the like, which makes the verdict not robust.
report::Check look_ahead_row(const FailedCheck& failed);
bool is_look_ahead_row(std::string_view name);

// The benchmark's values on the run's labels, or why they cannot be had.
std::variant<std::vector<double>, std::string> align_benchmark(std::span<const Label> labels,
                                                               const LabExtras& extras);

// T rows of N values, row t holding every gathered series' value at period t.
metrics::Rows trial_matrix(const std::vector<std::vector<double>>& rows);

// Never fails: a benchmark that does not line up is left out. `row_pbo` is the
// value of the report's "Overfitting (PBO)" row, which then decides the label's
// overfitting test, so that a verdict never fails a run on a row that passes.
grade::Grade grade_of(const Gathered& gathered, const LabExtras& extras, std::uint64_t account_trials,
                      std::optional<double> row_pbo);

// The parameters as one object; empty when they are not one.
json::Object params_of(const pyjson::Object& params);

// The journal's verdict code (0 robust, 1 not proven yet, 2 not robust)
// and the unmet note, from the grade's own code and the look-ahead standing.
struct VerdictCode {
  int code = 2;
  std::vector<std::string> unmet;
};
// A Robust grade whose search rows judged fewer trials than are counted on
// its data is at most Not proven yet ("c1-search").
VerdictCode verdict_code(int base, std::uint8_t sandbox_standing, const DataHolds& holds, bool search_short = false);

// The names a not-robust verdict adds to its failed checks: the Sharpe
// check when the grade's deflated Sharpe ratio is below 0.795 (or not a
// number), and the overfitting check when the PBO its row shows is 0.5 or
// more. A row whose verdict is pass is never among them.
std::vector<std::string> not_robust_failures(const grade::Grade& grade, const report::ValidationReport& report);

}  // namespace qv::lab
