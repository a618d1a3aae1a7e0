// Checks of the frame as loaded: its time order, repeated times and the
// price cells of each row.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "qv-data/quality/checks.h"

namespace qv::quality::detail {

namespace {

// Fields that count as prices. Volume isn't among them, so an empty or zero volume gives no
// finding. The PRICES list in the script of quality_pandas_test.cc has to hold the same names.
constexpr std::string_view kPriceFields[] = {"open", "high", "low", "close", "adj_close"};
// Absolute slack for open and close against the high-low range, so that a difference such as 5e-13
// isn't reported. The test of high against low has no slack.
constexpr double kOhlcTolerance = 1e-12;

// Rows for which `counts` holds, with the time stamps of the first few.
template <class Pred>
std::pair<std::int64_t, std::vector<std::string>> rows_where(const SymbolData& data, Pred counts) {
  // The predicate gets row numbers of the index and uses them on the columns, so each column must
  // be as long as the index.
  const auto& times = data.raw.index.values;
  std::int64_t count = 0;
  std::vector<std::string> examples;
  for (std::size_t row = 0; row < times.size(); ++row) {
    if (!counts(row)) continue;
    // Only the first kExamples rows are turned into text, but counting goes on to the last row.
    if (examples.size() < kExamples) examples.push_back(data.stamp(times[row]));
    ++count;
  }
  return {count, std::move(examples)};
}

void non_monotonic(const SymbolData& data, std::vector<Finding>& out) {
  const auto& t = data.raw.index.values;
  std::int64_t back = 0;
  // Only neighbours are compared, and equal times are no step back: 1, 3, 2, 4 gives 1 and 3, 2, 1
  // gives 2.
  for (std::size_t i = 1; i < t.size(); ++i) back += t[i] < t[i - 1];
  if (back == 0) return;
  out.push_back(finding("non_monotonic", "warning", data.symbol,
                        fmt::format("Rows are not in time order ({} step(s) go back in time). They are sorted before use.", back),
                        back, {}));
}

void duplicate_timestamps(const SymbolData& data, std::vector<Finding>& out) {
  const auto& t = data.raw.index.values;
  // Rows in strict time order, the usual case, repeat nothing.
  if (std::adjacent_find(t.begin(), t.end(), std::greater_equal<>()) == t.end()) return;
  // Each repeated time counts once; its example is the first row that holds
  // it, and examples follow the rows' order.
  const auto rows = frame::rows_by_time(t);
  std::vector<std::size_t> first_rows;
  // Takes one row per run of equal times and then skips the run. Times 5, 3, 5, 3 sort to rows 1,
  // 3 for time 3 and rows 0, 2 for time 5, so first_rows becomes 1, 0. This relies on equal times
  // being in row order.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    if (rows[i + 1].first != rows[i].first) continue;
    first_rows.push_back(rows[i].second);
    while (i + 1 < rows.size() && rows[i + 1].first == rows[i].first) ++i;
  }
  const auto count = static_cast<std::int64_t>(first_rows.size());
  // Rows can be out of order without any repeat, as in 3, 1, 2, and get this far.
  if (count == 0) return;
  const auto shown = first_rows.begin() + static_cast<std::ptrdiff_t>(std::min(kExamples, first_rows.size()));
  // first_rows is in time order here. Sorting just the part that is shown puts the examples in row
  // order.
  std::partial_sort(first_rows.begin(), shown, first_rows.end());
  std::vector<std::string> examples;
  for (auto it = first_rows.begin(); it != shown; ++it) examples.push_back(data.stamp(t[*it]));
  out.push_back(finding("duplicate_timestamps", "error", data.symbol,
                        fmt::format("{} timestamp(s) appear more than once. Only the last row of each is kept.", count),
                        count, std::move(examples)));
}

void price_cells(const SymbolData& data, std::vector<Finding>& out) {
  std::vector<const std::vector<double>*> prices;
  for (auto field : kPriceFields)
    if (const auto* c = data.raw.column(field)) prices.push_back(c);
  if (prices.empty()) return;

  // A row counts once however many of its prices are empty.
  auto [empty, empty_examples] = rows_where(data, [&](std::size_t row) {
    for (const auto* c : prices)
      if (std::isnan((*c)[row])) return true;
    return false;
  });
  if (empty > 0)
    out.push_back(finding("missing_values", "warning", data.symbol,
                          fmt::format("{} bar(s) have an empty price field.", empty), empty, std::move(empty_examples)));

  // NaN <= 0 is false, so an empty cell never counts as low, but a row with one empty and one zero
  // price is in both findings.
  auto [low, low_examples] = rows_where(data, [&](std::size_t row) {
    for (const auto* c : prices)
      if ((*c)[row] <= 0) return true;
    return false;
  });
  if (low > 0)
    out.push_back(finding("non_positive_price", "error", data.symbol,
                          fmt::format("{} bar(s) have a price of zero or below.", low), low, std::move(low_examples)));
}

void ohlc_inconsistent(const SymbolData& data, std::vector<Finding>& out) {
  const auto *open = data.raw.column("open"), *high = data.raw.column("high"), *low = data.raw.column("low"),
             *close = data.raw.column("close");
  // The rule needs all four columns; a frame with only closes is skipped.
  if (!open || !high || !low || !close) return;
  auto [count, examples] = rows_where(data, [&](std::size_t row) {
    double o = (*open)[row], h = (*high)[row], l = (*low)[row], c = (*close)[row];
    // A missing open or close makes both bounds missing, so the row never counts.
    bool either_nan = std::isnan(o) || std::isnan(c);
    double top = either_nan ? NAN : (o > c ? o : c);
    double bottom = either_nan ? NAN : (o < c ? o : c);
    // Comparisons with NaN are false, so with an empty open or close only the first test can hold:
    // high 9 and low 10 still count.
    return h < l || h < top - kOhlcTolerance || l > bottom + kOhlcTolerance;
  });
  if (count == 0) return;
  out.push_back(finding(
      "ohlc_inconsistent", "error", data.symbol,
      fmt::format("{} bar(s) break OHLC rules (high below low, or open/close outside the high-low range).", count),
      count, std::move(examples)));
}

}  // namespace

// Findings are appended in this order, and the pandas test compares the list in order, so the
// calls can't be swapped freely.
void check_raw_rows(const SymbolData& data, std::vector<Finding>& out) {
  non_monotonic(data, out);
  duplicate_timestamps(data, out);
  price_cells(data, out);
  ohlc_inconsistent(data, out);
}

}  // namespace qv::quality::detail
