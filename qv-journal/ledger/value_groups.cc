/*
 * Splits a table of rows into one time-ordered series per symbol code and decides whether the
 * returns of a family slice follow one of them. group turns each varying column into two candidate
 * curves, while visible trims and orders a slice and sums its returns into a curve of the same
 * sort. verdict_in then tries each candidate in each window: window_rho reads both curves on one
 * time grid and compare ranks their changes against each other. The lookups in between rely on
 * ascending times, so both sides must have passed through group and visible first. Nothing is kept
 * between calls.
 */
#include "qv-journal/ledger/value_groups.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "qv-journal/ledger/series_lineup.h"
#include "qv-sys/thread_set.h"

namespace qv::value {

// Has to pass before rows are split, since symbol_rows and the column loops index by row number
// without checking lengths. An empty table passes.
std::expected<void, JournalError> Rows::check() const {
  const std::size_t n = times.size();
  bool ok = !codes || codes->size() == n;
  for (const auto& c : columns) ok = ok && c.values.size() == n;
  if (!ok) return std::unexpected(JournalError::invalid("every column and the symbol codes need one value per row"));
  return {};
}

namespace {

// Sorted by time stamp, the last row of a repeated time stamp in its place.
RowList in_time_order(std::vector<std::size_t> rows, std::span<const std::int64_t> times) {
  // The sort must be stable: rows arrive in ascending row order, and only if equal time stamps
  // keep that order is the last one seen also the last row.
  const auto by_time = [&](std::size_t a, std::size_t b) { return times[a] < times[b]; };
  // Rows usually come in time order already.
  if (!std::is_sorted(rows.begin(), rows.end(), by_time)) std::stable_sort(rows.begin(), rows.end(), by_time);
  // Compacts in place; kept never runs ahead of the row being read, so nothing unread is
  // overwritten. Rows 0, 1, 2 at times 5, 5, 7 become 1, 2.
  std::size_t kept = 0;
  for (std::size_t r : rows) {
    if (kept > 0 && times[rows[kept - 1]] == times[r])
      rows[kept - 1] = r;
    else
      rows[kept++] = r;
  }
  rows.resize(kept);
  return RowList(std::move(rows));
}

// Looks for a neighbour that is not strictly later, so a repeated time stamp counts as not
// ascending and gets merged by in_time_order.
bool ascends(std::span<const std::int64_t> times) {
  return std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end();
}

}  // namespace

// Groups come in ascending order of code, and a code without rows gives none. Without codes there
// is exactly one group, even for an empty table; with an empty span of codes there is none.
std::vector<RowList> symbol_rows(std::span<const std::int64_t> times,
                                 std::optional<std::span<const std::uint32_t>> codes) {
  std::vector<RowList> groups;
  if (!codes) {
    if (ascends(times)) {
      groups.push_back(RowList::run(0, times.size()));
    } else {
      std::vector<std::size_t> rows(times.size());
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
      groups.push_back(in_time_order(std::move(rows), times));
    }
  } else if (const auto top = std::max_element(codes->begin(), codes->end());
             top != codes->end() && *top <= codes->size()) {
    // Codes numbering symbols (a dataset's frames): counted into place. A
    // code whose rows are one run with rising times, as a stacked frame's
    // are, is that run; only the others get a list, each sized once.
    const std::size_t n = codes->size();
    // Both tables have top + 1 entries, and top is at most the row count here, so they stay in
    // proportion to the rows. Sparse codes, such as 4000000000 in a table of three rows, take the
    // map below instead. Widening top first keeps the + 1 from wrapping.
    std::vector<std::size_t> count(std::size_t{*top} + 1, 0), first(count.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = (*codes)[i];
      if (count[c]++ == 0) first[c] = i;
    }
    std::vector<char> run(count.size(), 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = (*codes)[i];
      // Needs the final counts, hence a second pass. A code with count rows is contiguous exactly
      // when none lies at or past first + count: for codes 0, 1, 0, code 0 starts at 0 with 2
      // rows, and row 2 is not below 2.
      if (i >= first[c] + count[c] || (i > first[c] && times[i] <= times[i - 1])) run[c] = 0;
    }
    std::vector<std::vector<std::size_t>> lists(count.size());
    for (std::size_t c = 0; c < count.size(); ++c)
      if (count[c] > 0 && !run[c]) lists[c].reserve(count[c]);
    for (std::size_t i = 0; i < n; ++i)
      if (!run[(*codes)[i]]) lists[(*codes)[i]].push_back(i);
    for (std::size_t c = 0; c < count.size(); ++c) {
      if (count[c] == 0) continue;
      if (run[c])
        groups.push_back(RowList::run(first[c], count[c]));
      else
        groups.push_back(in_time_order(std::move(lists[c]), times));
    }
  } else {
    // The map keeps the codes ascending, so the groups come in the same order as from the counting
    // branch.
    std::map<std::uint32_t, std::vector<std::size_t>> by_code;
    for (std::size_t i = 0; i < codes->size(); ++i) by_code[(*codes)[i]].push_back(i);
    for (auto& [code, rows] : by_code) groups.push_back(in_time_order(std::move(rows), times));
  }
  return groups;
}

// Non-finite values are skipped. With min_finite 3, {1, NaN, 1, 1} fails for being constant, {1,
// NaN, 2} for having two finite values, and {1, NaN, 2, 1} passes.
bool varies(std::span<const double> values, std::size_t min_finite) {
  std::size_t finite = 0;
  bool differ = false;
  double first = 0;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    if (finite++ == 0) first = v;
    else if (v != first) differ = true;
  }
  return finite >= min_finite && differ;
}

// The first reading is the step from each value to the next: log ratios if every finite value is
// above zero, plain differences otherwise. It starts with NaN, and one gap blanks two steps.
// Values on both sides of zero are also given as they stand, as a second reading.
std::vector<std::vector<double>> readings(std::span<const double> values) {
  const bool positive = std::all_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v) || v > 0; });
  std::vector<std::vector<double>> out(1);
  auto& moves = out[0];
  moves.resize(values.size(), std::nan(""));
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double a = values[i - 1], b = values[i];
    if (std::isfinite(a) && std::isfinite(b)) moves[i] = positive ? std::log(b / a) : b - a;
  }
  const bool above = std::any_of(values.begin(), values.end(), [](double v) { return std::isfinite(v) && v > 0; });
  const bool below = std::any_of(values.begin(), values.end(), [](double v) { return std::isfinite(v) && v < 0; });
  if (above && below) {
    // moves refers into out, and this call may reallocate it, so the first reading has to be
    // finished by now.
    auto& raw = out.emplace_back(values.begin(), values.end());
    for (double& v : raw)
      if (!std::isfinite(v)) v = std::nan("");
  }
  return out;
}

}  // namespace qv::value

namespace qv::data_identity {

namespace {

// A non-finite value adds nothing and repeats the sum so far, so the result has no gaps: {0.01,
// NaN, 0.02} gives 0.01, 0.01, 0.03.
std::vector<double> running_sum(std::span<const double> values) {
  std::vector<double> out(values.size());
  double sum = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isfinite(values[i])) sum += values[i];
    out[i] = sum;
  }
  return out;
}

// Non-finite values do not count against the column, so a price series with gaps still qualifies
// for logs.
bool all_finite_positive(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v) || v > 0; });
}

}  // namespace

std::expected<std::vector<Series>, JournalError> group(const value::Rows& rows) {
  if (auto ok = rows.check(); !ok) return std::unexpected(ok.error());
  const auto symbols = value::symbol_rows(rows.times, rows.codes);
  std::vector<Series> out(symbols.size());
  // out has its full size beforehand and each task writes only its own out[k], so the workers need
  // no lock and the series keep the order of the symbols.
  sys::parallel_for_in_set(symbols.size(), sys::parallel_workers(), [&](std::size_t k) {
    const auto& kept = symbols[k];
    Series& s = out[k];
    if (kept.is_run() && !kept.empty()) {
      // A view of the caller's time stamps, not a copy: they must outlive the series.
      s.times = rows.times.subspan(kept[0], kept.size());
    } else {
      auto own = std::make_shared<std::vector<std::int64_t>>();
      own->reserve(kept.size());
      for (std::size_t r : kept) own->push_back(rows.times[r]);
      // The view points into the vector that own_times keeps alive on the heap, so it holds when
      // the Series is copied or moved. It must be taken before own is moved from.
      s.times = *own;
      s.own_times = std::move(own);
    }
    std::vector<double> v(kept.size());
    for (const auto& column : rows.columns) {
      for (std::size_t i = 0; i < kept.size(); ++i) v[i] = column.values[kept[i]];
      // A constant column, or one with fewer than three finite values, has no changes to rank and
      // gives no candidates.
      if (!value::varies(v, 3)) continue;
      // Two curves per column, as it may hold prices or returns. Changes of the log level are
      // returns of a price column, while changes of the running sum give back a column that
      // already holds returns.
      std::vector<double> level = v;
      if (all_finite_positive(v))
        for (double& x : level) x = std::log(x);
      s.candidates.push_back(std::move(level));
      s.candidates.push_back(running_sum(v));
    }
  });
  return out;
}

std::expected<Visible, JournalError> visible(const FamilySlice& slice) {
  if (slice.bar_times.size() != slice.returns.size())
    return std::unexpected(JournalError::invalid("a family slice has " + std::to_string(slice.bar_times.size()) +
                                                 " bar times and " + std::to_string(slice.returns.size()) +
                                                 " returns"));
  // The cut is strict: a bar stamped exactly at held_back is left out. Everything may be cut, and
  // verdict_in handles an empty part.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < slice.bar_times.size(); ++i)
    if (!slice.held_back || slice.bar_times[i] < *slice.held_back) kept.push_back(i);
  const auto earlier = [&](std::size_t a, std::size_t b) { return slice.bar_times[a] < slice.bar_times[b]; };
  // Stored times are nearly always in order already.
  if (!std::is_sorted(kept.begin(), kept.end(), earlier)) std::stable_sort(kept.begin(), kept.end(), earlier);
  Visible out{.times = {}, .running_sum = {}, .returns = {}, .start = slice.start, .end = slice.end};
  out.times.reserve(kept.size());
  out.returns.reserve(kept.size());
  for (std::size_t i : kept) {
    out.times.push_back(slice.bar_times[i]);
    out.returns.push_back(slice.returns[i]);
  }
  // Summed only after the sort, as the curve means something only in time order.
  out.running_sum = running_sum(out.returns);
  return out;
}

// All or nothing: the first slice with mismatched lengths fails the whole call, and the parts
// otherwise keep the slices' order.
std::expected<std::vector<Visible>, JournalError> visible_parts(std::span<const FamilySlice> slices) {
  std::vector<Visible> out;
  out.reserve(slices.size());
  for (const auto& s : slices) {
    auto part = visible(s);
    if (!part) return std::unexpected(part.error());
    out.push_back(std::move(*part));
  }
  return out;
}

// Ranks the k-step changes of both curves at the same position and with either one shifted by a
// step, which allows for stamps one bar early or late. The strongest value wins by size alone, so
// a mirrored series matches too. Gives nothing when the changes are too few or no ranking could be
// made.
std::optional<double> compare(std::span<const double> a, std::span<const double> b, std::size_t k) {
  std::vector<double> da = diffs(a, k), db = diffs(b, k);
  const std::size_t m = std::min(da.size(), db.size());
  if (m < kMinDiffs) return std::nullopt;
  const std::span<const double> x(da.data(), m), y(db.data(), m);
  std::optional<double> best;
  for (auto r : {spearman(x, y), spearman(x.subspan(1), y.first(m - 1)), spearman(x.first(m - 1), y.subspan(1))})
    if (r && (!best || std::abs(*r) > *best)) best = std::abs(*r);
  return best;
}

// Each grid time gets the latest value at or before it, and NaN before the first. Times 10, 20 on
// grid 5, 15, 20 give NaN, first, second. next never goes back, so both times and grid must
// ascend.
std::vector<double> as_of(std::span<const std::int64_t> times, std::span<const double> values,
                          std::span<const std::int64_t> grid) {
  std::vector<double> out(grid.size(), std::nan(""));
  std::size_t next = 0;  // the first time stamp after the current grid time
  for (std::size_t g = 0; g < grid.size(); ++g) {
    while (next < times.size() && times[next] <= grid[g]) ++next;
    if (next > 0) out[g] = values[next - 1];
  }
  return out;
}

std::optional<double> window_rho(const Visible& part, std::int64_t part_step, const Series& g, std::int64_t g_step,
                                 std::span<const double> candidate, const Window& w) {
  // The stretch where the window and both series overlap, ends included. front and back need both
  // to hold at least one time stamp, which verdict_in sees to.
  const std::int64_t lo = std::max({w.first, part.times.front(), g.times.front()});
  const std::int64_t hi = std::min({w.last, part.times.back(), g.times.back()});
  if (lo > hi) return std::nullopt;
  // The coarser series sets the grid. On minute stamps a daily curve would mostly repeat its
  // value, and those zero changes would drown the ranking. With equal steps the part's own times
  // are used.
  const auto& grid_source = part_step < g_step ? g.times : part.times;
  const auto from = std::lower_bound(grid_source.begin(), grid_source.end(), lo);
  const auto to = std::upper_bound(from, grid_source.end(), hi);
  const std::span<const std::int64_t> grid(from, to);
  // Looked up in the full series, not just the window, so the first grid time can take a value
  // from before lo. As lo is no earlier than either start, no grid time is left without one.
  const std::vector<double> a = as_of(part.times, part.running_sum, grid);
  const std::vector<double> b = as_of(g.times, candidate, grid);
  std::optional<double> r = compare(a, b, 1);
  // Five-step changes are tried as well, as they suffer less from small shifts in timing, and the
  // stronger result is kept.
  if (auto r5 = compare(a, b, 5); r5 && (!r || *r5 > *r)) r = r5;
  return r;
}

VerdictIn verdict_in(const Visible& part, std::span<const Series> series, std::span<const Window> windows) {
  if (series.empty() || part.times.empty()) return {};
  const std::int64_t part_step = median_step(part.times);
  bool compared = false;
  for (const auto& g : series) {
    if (g.times.empty()) continue;
    const std::int64_t g_step = median_step(g.times);
    for (const auto& candidate : g.candidates) {
      for (const auto& w : windows) {
        const std::optional<double> r = window_rho(part, part_step, g, g_step, candidate, w);
        if (!r) continue;
        // Stops at the first candidate and window that reach the threshold, so the value handed
        // back is that pair's and not necessarily the highest.
        if (*r >= kSameRho) return {Answer::same, *r};
        compared = true;
      }
    }
  }
  // Different needs at least one pair that could be ranked; without one the answer is
  // not_comparable, so a lack of overlap is not taken for a difference.
  return {compared ? Answer::different : Answer::not_comparable, 0};
}

}  // namespace qv::data_identity
