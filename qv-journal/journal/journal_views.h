// The read side of the journal: the paged list of runs, the summary with
// its trial counts and integrity report, runs by id, returns by run id, the
// data fingerprints, and the runs grouped by strategy file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/journal/side_file.h"

namespace qv {

namespace chain {

struct Summary {
  std::uint64_t total = 0;
  std::uint64_t trials_counted = 0;
  std::uint64_t trials_in_journal = 0;
  std::uint64_t trials_missing = 0;
  std::optional<RunView> latest_run;
  std::optional<RunVerdict> latest_verdict;
  std::uint64_t imported_runs = 0;
  Integrity integrity;
};

}  // namespace chain

// One page of runs, newest first, with the number of runs it was cut from.
struct JournalPage {
  std::vector<chain::RunView> rows;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
};

inline constexpr std::size_t kMaxPageRows = 1000;

// The first entry with exactly this run id, or nullptr.
const JournalEntry* find_entry(std::span<const JournalEntry> entries, std::string_view run_id);

struct BestRobust {
  std::string run_id;
  std::uint64_t run_no = 0;
  std::string label;
  std::optional<double> sharpe;
  std::optional<double> max_drawdown;
  std::optional<double> dsr;
  std::optional<ExtraReason> extra_reason;
  std::string code_hash;
  std::optional<bool> code_changed;  // not known to the view
  bool file_present = false;
};

struct BestAny {
  std::string run_id;
  std::uint64_t run_no = 0;
  std::optional<double> sharpe;
};

// One strategy file's runs.
struct StrategyRow {
  std::string key;
  std::string file;
  std::uint64_t runs = 0;
  std::uint64_t trials = 0;
  std::uint64_t robust_runs = 0;
  std::optional<BestRobust> best_robust;
  std::optional<BestAny> best_any;
  double latest_ts = 0;
};

namespace strategies {

inline constexpr std::size_t kMaxRows = 1000;
inline constexpr std::size_t kMaxFileBytes = 512;
inline constexpr std::size_t kCutFileBytes = 509;

// The first 32 hex digits of the SHA-256 of the file's path text.
std::string file_key(std::string_view file);
// The path as a row shows it: 513 bytes or more are cut at a character
// boundary to at most 509 and followed by an ellipsis.
std::string shown_file(std::string_view file);
// The largest drawdown of the compounded returns; none when not finite.
std::optional<double> max_drawdown(std::span<const double> returns);

// Strategy files by state.
struct Counts {
  std::uint64_t robust = 0;
  std::uint64_t not_robust = 0;
  std::uint64_t not_validated = 0;
};

// Rows left out beyond the first kMaxRows, and their runs.
struct More {
  std::uint64_t strategies = 0;
  std::uint64_t runs = 0;
};

struct Strategies {
  chain::Integrity integrity;
  std::vector<StrategyRow> rows;
  std::uint64_t runs = 0;
  std::uint64_t trials_counted = 0;
  std::uint64_t trials_in_journal = 0;
  std::uint64_t trials_missing = 0;
  std::uint64_t stale_robust_runs = 0;
  Counts counts;
  More more;
};

}  // namespace strategies
}  // namespace qv
