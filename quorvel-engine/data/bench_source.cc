/*
 * Works out what an equal-weight holding of a run's own data file would have returned on the run's
 * dates. benchmark_for picks a path from the hints note by fingerprint, obtains the dataset, turns
 * it into a price panel and hands the per-bar means to align, which looks each run date up by its
 * time in nanoseconds. The fingerprint is compared on both ways of getting the dataset, so prices
 * of other bytes are refused. Each failing step ends the chain with its own sentence.
 */
#include "quorvel-engine/data/bench_source.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "quorvel-engine/data/bench_hints.h"
#include "quorvel-engine/data/data_load.h"
#include "qv-sys/hex_text.h"

namespace qv::bench_source {

namespace {

constexpr std::string_view kNoDates = "This run has no dates to line a benchmark up with.";

bool priced(double p) { return std::isfinite(p) && p > 0; }

bool sha256_fingerprint(const std::optional<std::string>& fp) { return fp && sys::is_sha256_ref(*fp); }

// Null covers an index of another kind, no dates, and a date count that differs from the value
// count, so align can report them alike.
const TimestampIndex* dates_of(const Returns& run) {
  const auto* dates = std::get_if<TimestampIndex>(&run.index);
  if (dates == nullptr || dates->values.empty() || dates->values.size() != run.values.size()) return nullptr;
  return dates;
}

// The run's dataset as the backtest left it, while the file still carries
// the stamp it had then; else the file loaded again, if it is still the
// run's.
std::expected<std::shared_ptr<const Dataset>, std::string> left_or_load(lab::KeptLoad& kept, const std::string& root,
                                                                        const std::string& path,
                                                                        const std::string& fingerprint) {
  auto left = kept.run_read(root, path);
  // The text comparison comes first, so the stamp is looked up on disk only for a read of the
  // right bytes.
  if (left && "sha256:" + left->sha256 == fingerprint && lab::stamp_at(root, path) == left->stamp)
    return std::move(left->dataset);
  auto loaded = lab::load(root, path, false);
  if (!loaded) return std::unexpected(std::string("The data file this run used has moved or cannot be read."));
  if ("sha256:" + loaded->sha256 != fingerprint)
    return std::unexpected(std::string("The data file has changed since this run."));
  return std::make_shared<const Dataset>(std::move(loaded->dataset));
}

}  // namespace

BarReturns equal_weight_returns(const PricePanel& panel) {
  const std::size_t bars = panel.index.values.size();
  BarReturns out(bars);
  if (bars == 0 || panel.close.empty()) return out;
  for (const auto& column : panel.close)
    if (!column.empty() && priced(column[0])) out[0] = 0.0;
  for (std::size_t i = 1; i < bars; ++i) {
    double sum = 0;
    std::size_t kept = 0;
    for (const auto& column : panel.close) {
      // A return needs both prices: closes 1, 2, 0, 4 give 1.0 at bar 1 and nothing at bars 2 and
      // 3.
      if (i >= column.size() || !priced(column[i - 1]) || !priced(column[i])) continue;
      double r = column[i] / column[i - 1] - 1;
      // Two finite prices can still divide to infinity when the earlier one is tiny, and one such
      // term would spoil the bar's mean.
      if (!std::isfinite(r)) continue;
      sum += r;
      ++kept;
    }
    if (kept == 0) continue;
    double mean = sum / static_cast<double>(kept);
    if (std::isfinite(mean)) out[i] = mean;
  }
  return out;
}

std::expected<Returns, std::string> align(const Returns& run, const PricePanel& panel, const BarReturns& bench) {
  const TimestampIndex* dates = dates_of(run);
  if (dates == nullptr) return std::unexpected(std::string(kNoDates));
  // Zones match by name, or by both being absent; a run in "UTC" does not match a panel without a
  // zone.
  const bool zones_match = panel.index.tz ? (dates->tz && panel.index.tz->name() == *dates->tz) : !dates->tz;
  if (!zones_match) return std::unexpected(std::string("The time zone of the data differs from the run's."));

  const std::size_t bars = std::min(bench.size(), panel.index.values.size());
  std::unordered_map<std::int64_t, std::optional<double>> by_time;
  by_time.reserve(bars);
  // When bars share a time the last one wins, even if it has no return.
  for (std::size_t i = 0; i < bars; ++i) by_time.insert_or_assign(panel.index.values[i], bench[i]);

  std::vector<double> values;
  values.reserve(dates->values.size());
  std::uint64_t missing = 0;
  const std::int64_t scale = nanos_per(dates->unit);
  for (std::int64_t date : dates->values) {
    std::int64_t ns = 0;
    // A date too large for 64-bit nanoseconds counts as missing instead of wrapping round to some
    // other bar's time.
    auto found = __builtin_mul_overflow(date, scale, &ns) ? by_time.end() : by_time.find(ns);
    if (found == by_time.end() || !found->second) {
      ++missing;
      continue;
    }
    values.push_back(*found->second);
  }
  if (missing > 0)
    return std::unexpected(
        fmt::format("The benchmark has no return for {} of {} run dates.", missing, dates->values.size()));
  return Returns{std::move(values), TimestampIndex{dates->values, dates->unit, dates->tz}};
}

std::expected<Returns, std::string> benchmark_for(const std::string& root, const JournalEntry& entry,
                                                  const Returns& run, lab::KeptLoad& kept) {
  if (!sha256_fingerprint(entry.data_fingerprint))
    return std::unexpected(std::string("This run did not record its data file."));
  // Checked before the note is read, so an undated run gets this reason whatever state the note is
  // in.
  const auto* dates = std::get_if<TimestampIndex>(&run.index);
  if (dates == nullptr || dates->values.empty()) return std::unexpected(std::string(kNoDates));
  auto note = read_hints(root);
  if (!note) return std::unexpected(std::move(note.error()));

  const Hint* hint = nullptr;
  // Hints are stored oldest first, so the walk from the back takes the newest match. If that path
  // is refused below, older matches are not tried.
  for (auto it = note->hints.rbegin(); it != note->hints.rend() && hint == nullptr; ++it)
    if (it->fingerprint == *entry.data_fingerprint) hint = &*it;
  if (hint == nullptr) return std::unexpected(std::string("Quorvel has no note of where this run's data file is."));
  if (!hint_path_ok(hint->path)) return std::unexpected(std::string(kNoteUnusable));

  auto data = left_or_load(kept, root, hint->path, *entry.data_fingerprint);
  if (!data) return std::unexpected(std::move(data.error()));
  auto panel = config::to_panel(PriceInput(**data));
  if (!panel) return std::unexpected(std::string("The data file has no prices to build a benchmark from."));
  return align(run, *panel, equal_weight_returns(*panel));
}

}  // namespace qv::bench_source
