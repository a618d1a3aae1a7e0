// Probability of backtest overfitting by combinatorially symmetric
// cross-validation: the history is cut into S blocks, every half of them is
// an in-sample set, and the in-sample winner among the trials is ranked on
// the other half.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qv-validate/error.h"
#include "qv-validate/metrics.h"

namespace qv::pbo {

struct BlockStat {
  double mean;
  double m2;  // sum of squared deviations from the block's mean
  double min;
  double max;
};

struct PboResult {
  std::vector<double> logits;
  std::vector<double> is_best;
  std::vector<double> oos_best;
  double pbo;
  double degradation_slope;
  double degradation_intercept;
  double prob_oos_loss;
  std::uint64_t n_combinations;
};

// Scores N trials' series; without one, a trial's score is its per-period
// Sharpe ratio over the chosen blocks.
using Metric = std::function<ValidateResult<std::vector<double>>(const std::vector<std::vector<double>>&)>;

// `rows`: T rows in time order of N per-period returns, one per trial.
ValidateResult<PboResult> probability_of_backtest_overfitting(const metrics::Rows& rows, std::uint64_t n_partitions,
                                                              const Metric* metric = nullptr);

}  // namespace qv::pbo
