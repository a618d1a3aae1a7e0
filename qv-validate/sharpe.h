// The Sharpe family over per-period returns: moments, annualised Sharpe,
// probabilistic and deflated Sharpe ratios, minimum track record length and
// the expected maximum Sharpe ratio of many trials (which the journal's
// stored-verdict view judges luck bars against). Pure functions; failures
// carry the texts users see.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "qv-validate/error.h"

namespace qv::sharpe {

struct Moments {
  double sharpe;
  double skew;      // bias-corrected
  double kurtosis;  // bias-corrected, Pearson's form (3 for a normal sample)
  std::uint64_t n;
};

// How the spread of the trials' Sharpe ratios is known: the ratios
// themselves, or their variance given directly.
struct Sharpes {
  std::vector<double> values;
};
struct Variance {
  double value;
};
using TrialSpread = std::variant<Sharpes, Variance>;

ValidateResult<Moments> moments(std::span<const double> r);
ValidateResult<double> annualised_sharpe(std::span<const double> r, double periods_per_year, double risk_free);
ValidateResult<double> psr_from_stats(std::uint64_t n, double sharpe, double skew, double kurtosis, double benchmark);
ValidateResult<double> probabilistic_sharpe_ratio(std::span<const double> r, double benchmark);
ValidateResult<double> resolve_variance(const TrialSpread& spread);
// mean + sqrt(variance) * ((1 - g) * Q(1 - 1/n) + g * Q(1 - 1/(n e))) with g
// Euler's constant and Q the standard normal quantile; the mean for n = 1.
ValidateResult<double> expected_max_sharpe(std::uint64_t n_trials, double sr_variance, double sr_mean);
// The expected maximum of n pure-noise trials of that spread.
ValidateResult<double> luck_ceiling(std::uint64_t n_trials, const TrialSpread& spread);
ValidateResult<double> deflated_sharpe_ratio(std::span<const double> r, std::uint64_t n_trials,
                                             const TrialSpread& spread);
// In observations; +inf when the Sharpe ratio is not above the benchmark.
ValidateResult<double> min_track_record_length(double sharpe, double skew, double kurtosis, double benchmark,
                                               double probability);

}  // namespace qv::sharpe
