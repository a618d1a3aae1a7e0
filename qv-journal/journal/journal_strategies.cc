// The journal grouped by strategy file: each file's runs and trials, its
// best robust run and its best run of all, and the files by state.
#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <unordered_map>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_views.h"
#include "qv-sys/parallel.h"

namespace qv {

namespace strategies {

namespace {

constexpr std::size_t kRunsPerChunk = 1024;

// -1, 0 or 1: a finite value beats a missing one, finite values compare as
// numbers with negative zero below zero.
int compare_sharpe(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  if (*a != *b) return *a < *b ? -1 : 1;
  if (*a == 0 && std::signbit(*a) != std::signbit(*b)) return std::signbit(*a) ? -1 : 1;
  return 0;
}

std::optional<double> finite_sharpe(const JournalEntry& entry) {
  for (const auto& [name, value] : entry.metrics)
    if (name == "sharpe") return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
  return std::nullopt;
}

// The first byte of the UTF-8 sequence that holds byte i.
std::size_t char_start(std::string_view s, std::size_t i) {
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

struct Group {
  const chain::ScannedRun* best_robust = nullptr;
  std::optional<double> best_robust_sharpe;
  const chain::ScannedRun* best_any = nullptr;
  std::optional<double> best_any_sharpe;
  std::string best_robust_label;
  bool any_not_robust = false;
  StrategyRow row;
};

bool row_before(const StrategyRow& a, const StrategyRow& b) {
  if (a.best_robust.has_value() != b.best_robust.has_value()) return a.best_robust.has_value();
  if (a.best_robust) {
    const auto& sa = a.best_robust->sharpe;
    const auto& sb = b.best_robust->sharpe;
    if (sa.has_value() != sb.has_value()) return sa.has_value();
    if (sa && *sa != *sb) return *sa > *sb;
    return a.key < b.key;
  }
  if (a.latest_ts != b.latest_ts) return a.latest_ts > b.latest_ts;
  return a.key < b.key;
}

}  // namespace

std::string file_key(std::string_view file) { return chain::sha(file).substr(7, 32); }

std::string shown_file(std::string_view file) {
  if (file.size() <= kMaxFileBytes) return std::string(file);
  std::string out(file.substr(0, char_start(file, kCutFileBytes)));
  out += "\u2026";
  return out;
}

std::optional<double> max_drawdown(std::span<const double> returns) {
  double equity = 1, peak = 1, drawdown = 0;
  for (double r : returns) {
    if (!std::isfinite(r)) return std::nullopt;
    equity *= 1 + r;
    peak = std::max(peak, equity);
    const double d = 1 - equity / peak;
    drawdown = std::isnan(d) || std::isnan(drawdown) ? NAN : std::max(drawdown, d);
  }
  return std::isfinite(drawdown) ? std::optional<double>(drawdown) : std::nullopt;
}

}  // namespace strategies

std::expected<strategies::Strategies, JournalError> Journal::strategies(
    const std::optional<std::filesystem::path>& folder) const {
  auto read = held_scan(folder);
  if (!read) return std::unexpected(read.error());
  chain::Scan& scan = read->kept.scan();
  // The returns files are checked beside the adding up below, which needs
  // their verdict only at the end: a journal that fails its checks shows no
  // robust runs.
  std::vector<chain::Problem> returns_found;
  std::exception_ptr check_failed;
  std::jthread checking([&] {
    try {
      returns_found = all_returns_problems(scan);
    } catch (...) {
      check_failed = std::current_exception();
    }
  });
  strategies::Strategies out;
  const auto shown = scan.shown_lines();
  const auto hashes = scan.verdict_hashes();
  const std::uint64_t trials_now = scan.trials_counted();

  // Each run's shown verdict, and whether it is a robust one gone stale,
  // side by side; the runs are then added up in order. A run without a
  // verdict line shows "Not validated", imported or not.
  struct Shown {
    std::string label = "Not validated";
    bool stale_robust = false;
  };
  std::vector<Shown> shown_runs(scan.runs.size());
  sys::parallel_for_chunked(scan.runs.size(), strategies::kRunsPerChunk, sys::parallel_workers(), [&](std::size_t i) {
    const chain::ScannedRun& run = scan.runs[i];
    auto log = scan.verdict_logs.find(run.entry.run_id);
    if (log == scan.verdict_logs.end()) return;
    shown_runs[i].label = scan.verdict_of(run.entry.run_id).label;
    const chain::StoredVerdict& held = log->second.latest;
    shown_runs[i].stale_robust = !scan.imported(run) && held.view(1, held.trials, 0).label == "Robust" &&
                                 held.view(log->second.lines, trials_now, scan.account_trials).label == "Not validated";
  });

  std::vector<strategies::Group> groups;
  std::unordered_map<std::string_view, std::size_t> by_file;
  for (std::size_t i = 0; i < scan.runs.size(); ++i) {
    const chain::ScannedRun& run = scan.runs[i];
    const std::string& label = shown_runs[i].label;
    if (shown_runs[i].stale_robust) ++out.stale_robust_runs;
    auto [at, fresh] = by_file.try_emplace(run.entry.file, groups.size());
    if (fresh) {
      groups.emplace_back();
      groups.back().row.key = strategies::file_key(run.entry.file);
      groups.back().row.file = strategies::shown_file(run.entry.file);
      groups.back().row.latest_ts = -INFINITY;
    }
    strategies::Group& g = groups[at->second];
    StrategyRow& row = g.row;
    ++row.runs;
    if (!run.duplicate_of) ++row.trials;
    if (!std::isnan(run.entry.ts)) row.latest_ts = std::max(row.latest_ts, run.entry.ts);
    if (label == "Not robust") g.any_not_robust = true;
    const std::optional<double> sharpe = strategies::finite_sharpe(run.entry);
    // Runs come in run number order, so a tie goes to the later run.
    if (label == "Robust") {
      ++row.robust_runs;
      if (g.best_robust == nullptr || strategies::compare_sharpe(sharpe, g.best_robust_sharpe) >= 0) {
        g.best_robust = &run;
        g.best_robust_sharpe = sharpe;
        g.best_robust_label = label;
      }
    }
    if (sharpe && (g.best_any == nullptr || strategies::compare_sharpe(sharpe, g.best_any_sharpe) >= 0)) {
      g.best_any = &run;
      g.best_any_sharpe = sharpe;
    }
  }

  checking.join();
  if (check_failed) std::rethrow_exception(check_failed);
  scan.problems.insert(scan.problems.end(), returns_found.begin(), returns_found.end());
  out.integrity = scan.integrity();
  const bool hide_robust = !out.integrity.ok || !out.integrity.problems.empty();

  std::vector<StrategyRow> rows;
  rows.reserve(groups.size());
  for (auto& g : groups) {
    if (hide_robust) {
      g.row.robust_runs = 0;
      g.best_robust = nullptr;
    }
    if (g.best_robust != nullptr) {
      BestRobust best;
      best.run_id = g.best_robust->entry.run_id;
      best.run_no = g.best_robust->run_no;
      best.label = g.best_robust_label;
      best.sharpe = g.best_robust_sharpe;
      best.code_hash = g.best_robust->entry.code_hash;
      if (auto side = scan.side_of(read->side, shown, hashes, best.run_id)) {
        best.dsr = side->dsr;
        best.extra_reason = side->reason;
      }
      g.row.best_robust = std::move(best);
      ++out.counts.robust;
    } else if (g.any_not_robust) {
      ++out.counts.not_robust;
    } else {
      ++out.counts.not_validated;
    }
    if (g.best_any != nullptr) g.row.best_any = BestAny{g.best_any->entry.run_id, g.best_any->run_no, g.best_any_sharpe};
    rows.push_back(std::move(g.row));
  }
  std::stable_sort(rows.begin(), rows.end(), strategies::row_before);
  if (rows.size() > strategies::kMaxRows) {
    out.more.strategies = rows.size() - strategies::kMaxRows;
    for (std::size_t i = strategies::kMaxRows; i < rows.size(); ++i) out.more.runs += rows[i].runs;
    rows.resize(strategies::kMaxRows);
  }
  for (auto& row : rows)
    if (row.best_robust)
      if (auto r = returns(row.best_robust->run_id)) row.best_robust->max_drawdown = strategies::max_drawdown(r->values);
  out.rows = std::move(rows);
  out.runs = scan.runs.size();
  out.trials_counted = trials_now;
  out.trials_in_journal = scan.trial_keys.size();
  out.trials_missing = scan.trials_missing();
  return out;
}

}  // namespace qv
