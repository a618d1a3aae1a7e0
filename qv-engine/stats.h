// The statistics of one run, computed as the same figures in numpy would be
// (pairwise sums, NaN dropped where numpy's nan-functions would drop it).
#pragma once

#include <cstddef>
#include <span>

namespace qv {

struct BacktestStats {
  double total_return = 0.0;
  double cagr = 0.0;
  double volatility = 0.0;
  double sharpe = 0.0;
  double sortino = 0.0;
  double max_drawdown = 0.0;  // a negative fraction, 0 when equity never falls
  double calmar = 0.0;
  double hit_rate = 0.0;
  double avg_trade = 0.0;  // money
  std::size_t n_closed_trades = 0;
  double periods_per_year = 0.0;
  bool ruined = false;
};

namespace result {

BacktestStats compute_stats(std::span<const double> equity, std::span<const double> closed, double periods_per_year,
                            double risk_free_rate);

}  // namespace result
}  // namespace qv
