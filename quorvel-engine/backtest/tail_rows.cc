/*
 * Turns datasets and weights tables into the rows, runs and returns used to score a tail.
 * weights_at reads one table row for both last_weights and filled_rows, so missing columns, short
 * columns and non-finite values become 0 in the same way in both. one_tail combines chosen weight
 * rows with own_returns for a single member. The functions leave their inputs unchanged and can be
 * called independently.
 */
#include "quorvel-engine/backtest/tail_rows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv::step_runner {

namespace {

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

double at_or_zero(const std::vector<double>& column, std::size_t row) {
  return row < column.size() ? finite_or_zero(column[row]) : 0.0;
}

// Zero is refused because a close is also used as a divisor; infinity passes the sign test, so it
// needs the finite test.
bool valid_close(double v) { return std::isfinite(v) && v > 0; }

// NaN fails both comparisons and so counts as 0, the same as no position.
int sign_of(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

Dataset cut_dataset(const Dataset& dataset, std::int64_t cut_ns) {
  Dataset out;
  out.meta = dataset.meta;
  for (const auto& [symbol, frame] : dataset.frames) {
    // Positions are collected one by one instead of cutting a prefix, so the index does not have
    // to be sorted.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < frame.index.values.size(); ++i)
      if (frame.index.values[i] < cut_ns) kept.push_back(i);
    frame::Frame cut;
    cut.index.tz = frame.index.tz;
    for (std::size_t i : kept) cut.index.values.push_back(frame.index.values[i]);
    for (const auto& [name, values] : frame.columns) {
      std::vector<double> column;
      // A column shorter than the index stays short and is not padded: three kept rows over two
      // values give two values.
      for (std::size_t i : kept)
        if (i < values.size()) column.push_back(values[i]);
      cut.columns.emplace_back(name, std::move(column));
    }
    out.frames.emplace_back(symbol, std::move(cut));
  }
  return out;
}

// The result follows the order of members, not the table's order, and always has one entry per
// member.
Row weights_at(const weights::Weights& w, std::span<const std::string> members, std::optional<std::size_t> row) {
  Row out(members.size(), 0.0);
  if (!row) return out;
  // This case must come before the lookup by name, which would give 0 when the lone column is
  // named differently.
  if (members.size() == 1 && w.names.size() == 1 && !w.columns.empty()) {
    out[0] = at_or_zero(w.columns[0], *row);
    return out;
  }
  for (std::size_t m = 0; m < members.size(); ++m) {
    auto it = std::find(w.names.begin(), w.names.end(), members[m]);
    const auto col = static_cast<std::size_t>(it - w.names.begin());
    // Both tests are needed: the name may be absent, or the table may have more names than
    // columns. With duplicate names the first one wins.
    if (it != w.names.end() && col < w.columns.size()) out[m] = at_or_zero(w.columns[col], *row);
  }
  return out;
}

std::optional<std::size_t> last_row(const weights::Weights& w, std::int64_t time) {
  if (w.times.empty()) {
    // Without times the argument time has no effect, and the length of the first column sets the
    // last row.
    std::size_t rows = w.columns.empty() ? 0 : w.columns.front().size();
    if (rows == 0) return std::nullopt;
    return rows - 1;
  }
  std::optional<std::size_t> best;
  // The scan works on unsorted times, and >= lets the later of two equal times win: times 10, 20,
  // 20, 30 at time 25 give index 2.
  for (std::size_t i = 0; i < w.times.size(); ++i)
    if (w.times[i] <= time && (!best || w.times[i] >= w.times[*best])) best = i;
  return best;
}

Row last_weights(const weights::Weights& w, std::span<const std::string> members, std::int64_t time) {
  return weights_at(w, members, last_row(w, time));
}

std::vector<Row> filled_rows(const weights::Weights& w, std::span<const std::string> members,
                             std::span<const std::int64_t> bars) {
  std::vector<Row> out;
  out.reserve(bars.size());
  if (w.times.empty()) {
    const std::size_t rows = w.columns.empty() ? 0 : w.columns.front().size();
    // An untimed table is matched by position, row j to bar j, and bars past its end get zeros.
    for (std::size_t j = 0; j < bars.size(); ++j)
      out.push_back(weights_at(w, members, j < rows ? std::optional(j) : std::nullopt));
    return out;
  }
  // Times beyond the end of the first column are left out, so they cannot replace the row in force
  // with zeros.
  const std::size_t rows = w.columns.empty() ? w.times.size() : std::min(w.times.size(), w.columns.front().size());
  std::vector<std::size_t> order(rows);
  std::iota(order.begin(), order.end(), 0);
  // Stability keeps rows of equal time in table order, so the later one wins, as in last_row.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return w.times[a] < w.times[b]; });
  // next only moves forward, so bars must be in ascending order. Until a row's time is reached
  // current is empty and the bar gets zeros.
  std::size_t next = 0;
  std::optional<std::size_t> current;
  for (std::int64_t bar : bars) {
    while (next < order.size() && w.times[order[next]] <= bar) current = order[next++];
    out.push_back(weights_at(w, members, current));
  }
  return out;
}

// Only signs count, not sizes: {1,-1}, {3,-2}, {1,0} gives 2 and 1, because the second member's
// sign changes in the third row.
std::vector<std::uint64_t> holding_periods(std::span<const Row> rows) {
  std::vector<std::uint64_t> out;
  std::vector<int> pattern;
  std::uint64_t length = 0;
  for (const Row& row : rows) {
    std::vector<int> signs(row.size());
    std::transform(row.begin(), row.end(), signs.begin(), sign_of);
    const bool flat = std::all_of(signs.begin(), signs.end(), [](int s) { return s == 0; });
    // The first row held after a start or a flat row differs from the empty pattern, but length is
    // 0 then, so no empty run is recorded.
    if (flat || signs != pattern) {
      if (length > 0) out.push_back(length);
      length = 0;
      pattern.clear();
    }
    if (flat) continue;
    pattern = std::move(signs);
    ++length;
  }
  // A run still open at the last row is counted with the length it has reached.
  if (length > 0) out.push_back(length);
  return out;
}

std::vector<Row> s1_rows(std::span<const Row> rows, const std::vector<bool>& mask) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    Row kept(row.size(), 0.0);
    for (std::size_t j = 0; j < row.size(); ++j)
      if (j < mask.size() && mask[j]) kept[j] = row[j];
    out.push_back(std::move(kept));
  }
  return out;
}

std::vector<double> own_returns(std::span<const double> closes, std::span<const std::uint64_t> positions) {
  // The last valid close strictly before each position.
  std::vector<std::optional<double>> before(closes.size());
  std::optional<double> last;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    // Stored before last is updated, so that a close is never compared with itself.
    before[i] = last;
    if (valid_close(closes[i])) last = closes[i];
  }
  std::vector<double> out;
  out.reserve(positions.size());
  for (std::uint64_t p : positions) {
    double r = 0.0;
    // The range test must come first, as it guards both lookups. With closes 100, NaN, 110,
    // position 2 gives 110 / 100 - 1 = 0.1.
    if (p < closes.size() && before[p] && valid_close(closes[p])) r = finite_or_zero(closes[p] / *before[p] - 1.0);
    out.push_back(r);
  }
  return out;
}

std::vector<Row> earned(std::string_view fill, std::span<const Row> rows) {
  if (fill == "open" || rows.empty()) return {rows.begin(), rows.end()};
  std::vector<Row> out;
  out.reserve(rows.size());
  out.push_back(Row(rows.front().size(), 0.0));
  // The number of rows stays the same: a zero row goes in front and the last row drops out, as no
  // bar follows it.
  out.insert(out.end(), rows.begin(), rows.end() - 1);
  return out;
}

std::optional<TailView> one_tail(const Dataset& dataset, const std::string& member, std::size_t member_count,
                                 std::span<const Row> rows, std::span<const std::uint64_t> marks,
                                 std::span<const std::uint64_t> tail_positions) {
  if (member_count != 1) return std::nullopt;
  auto it = std::find_if(dataset.frames.begin(), dataset.frames.end(), [&](const auto& f) { return f.first == member; });
  if (it == dataset.frames.end()) return std::nullopt;
  TailView view;
  for (std::uint64_t mark : marks) {
    // Zero is tested before the subtraction, which would wrap around on an unsigned mark.
    if (mark == 0 || mark > rows.size() || rows[mark - 1].empty()) return std::nullopt;
    view.weights.push_back(rows[mark - 1].front());
  }
  // Stands in for a missing close column, so the view is still returned, with zero returns and
  // every bar marked not valid.
  static const std::vector<double> kNone;
  const std::vector<double>* closes = it->second.column("close");
  if (!closes) closes = &kNone;
  view.returns = own_returns(*closes, tail_positions);
  // A bar can be valid and still have a return of 0, as when no valid close comes before it.
  for (std::uint64_t p : tail_positions) view.valid.push_back(p < closes->size() && valid_close((*closes)[p]));
  return view;
}

}  // namespace qv::step_runner
