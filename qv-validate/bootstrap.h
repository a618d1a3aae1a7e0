// The stationary bootstrap: rows of indices into a series made of runs of
// consecutive periods (a new run starts with probability 0.1 at every step,
// wrapping from the last period to the first), drawn from a seeded ChaCha20
// stream; and the Monte Carlo luck check that replays returns through them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qv-validate/chacha20.h"
#include "qv-validate/error.h"

namespace qv::bootstrap {

// A plain value: a copy yields the same rows as the generator it came from.
// The stream's numbers are worked out a batch ahead and used in its order.
class RowGen {
 public:
  // Refuses n = 0 ("high <= 0"); without a seed, a fresh one from the clock.
  static ValidateResult<RowGen> stationary(std::uint64_t n, std::optional<std::uint64_t> seed);
  void next_row(std::vector<std::size_t>& row);
  std::uint64_t n() const { return n_; }

 private:
  RowGen(std::uint64_t n, ChaCha20 stream) : stream_(stream), n_(n) {}
  void draw_ahead();

  double restart_ = 0.1;
  ChaCha20 stream_;
  std::vector<std::uint64_t> ahead_;  // the stream's next numbers, from used_ on
  std::size_t used_ = 0;
  std::uint64_t n_;
};

struct Generated {
  RowGen gen;
  std::uint64_t n_boot;
};
using GivenRows = std::vector<std::vector<std::size_t>>;
using BootRows = std::variant<GivenRows, Generated>;

// Calls `each` with every resampled row in order. Given rows must have been
// checked against the series' length by the caller.
template <class F>
void for_each_row(BootRows& source, F&& each) {
  if (auto* given = std::get_if<GivenRows>(&source)) {
    for (const auto& row : *given) each(std::span<const std::size_t>(row));
    return;
  }
  auto& g = std::get<Generated>(source);
  std::vector<std::size_t> row;
  for (std::uint64_t b = 0; b < g.n_boot; ++b) {
    g.gen.next_row(row);
    each(std::span<const std::size_t>(row));
  }
}
// Calls `each(rows, first)` with the resampled rows in order, up to `batch`
// at a time; `first` numbers rows[0] among all rows. Lets the rows of one
// batch be used side by side while the generator stays sequential.
template <class F>
void for_each_batch(BootRows& source, std::size_t batch, F&& each) {
  std::vector<std::span<const std::size_t>> spans;
  if (auto* given = std::get_if<GivenRows>(&source)) {
    for (std::size_t first = 0; first < given->size(); first += batch) {
      spans.assign(given->begin() + static_cast<std::ptrdiff_t>(first),
                   given->begin() + static_cast<std::ptrdiff_t>(std::min(first + batch, given->size())));
      each(std::span<const std::span<const std::size_t>>(spans), first);
    }
    return;
  }
  auto& g = std::get<Generated>(source);
  std::vector<std::vector<std::size_t>> rows(static_cast<std::size_t>(std::min<std::uint64_t>(batch, g.n_boot)));
  for (std::uint64_t first = 0; first < g.n_boot; first += batch) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(batch, g.n_boot - first));
    spans.clear();
    for (std::size_t k = 0; k < count; ++k) {
      g.gen.next_row(rows[k]);
      spans.emplace_back(rows[k]);
    }
    each(std::span<const std::span<const std::size_t>>(spans), static_cast<std::size_t>(first));
  }
}
// Refuses Given rows that are not n entries below n, and a Generated source
// made for another length.
ValidateResult<void> check_rows(const BootRows& source, std::size_t n);
std::size_t row_count(const BootRows& source);

enum class MonteCarloSeries { Sharpe, MaxDrawdown, Cagr };

struct MonteCarloResult {
  std::vector<double> sharpe;  // annualised
  std::vector<double> max_drawdown;
  std::vector<double> cagr;
  double confidence = 0.95;

  // The two-sided interval at `confidence` by the linear quantile.
  ValidateResult<std::pair<double, double>> interval(MonteCarloSeries series) const;
};

ValidateResult<MonteCarloResult> monte_carlo_rows(std::span<const double> returns, BootRows rows,
                                                  double periods_per_year);

}  // namespace qv::bootstrap
