// The calm test: an asset that barely moves, often does not move at all, or
// keeps coming back to one level can break suddenly, and a history without
// a break cannot show how a strategy survives one. Its prices become log
// returns per kept step with a typical step length in days, and `calm::calm`
// names why the asset is calm, or 255 when it is not.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

struct BarReturns {
  std::vector<double> returns;  // log return of every kept step
  std::uint64_t head;           // kept steps ending before the split
  double step_days;             // median step length; business days without weekend steps

  // Times in nanoseconds since the epoch; `split` is the first tail bar.
  static BarReturns of(std::span<const std::int64_t> times, std::span<const double> prices, std::uint64_t split);
};

namespace calm {

// 0 barely moves, 1 too many zero returns, 2 keeps returning to one level,
// 3 a quiet 168-bar window (with `windows` on), 255 not calm.
std::uint8_t calm(const BarReturns& bars, bool windows, double floor);

double variance_ratio(std::span<const double> values, std::uint64_t q);
double rolling_min_sigma(std::span<const double> values);
// Both need at least one value.
double median(std::span<const double> values);
double sigma_rob(std::span<const double> values);

}  // namespace calm
}  // namespace qv
