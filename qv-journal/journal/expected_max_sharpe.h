// The expected maximum Sharpe ratio of N trials, which the stored-verdict view
// judges luck bars against. It sits here, below the statistics library in
// the build order, so that both can use the one definition.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace qv::sharpe {

// mean + sqrt(variance) * ((1 - g) * Q(1 - 1/n) + g * Q(1 - 1/(n e))) with g
// Euler's constant and Q the standard normal quantile; the mean for n = 1.
// Refuses n = 0, a variance that is not finite or negative, a mean that is
// not finite.
std::expected<double, std::string> expected_max_sharpe(std::uint64_t n_trials, double sr_variance, double sr_mean);

}  // namespace qv::sharpe
