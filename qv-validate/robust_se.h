// The standard error of a per-period Sharpe ratio under serial correlation,
// and the series' first-order autocorrelation: an AR(1)-prewhitened long-run
// variance with Bartlett weights, recoloured, relative to the series' own
// variance and never below 1/sqrt(n - 1).
#pragma once

#include <optional>
#include <span>

namespace qv::confirm {

struct SeAndRho {
  double se;
  double rho;  // clamped to [-0.97, 0.97]; NaN for a constant series
};

// Nothing for fewer than 3 values.
std::optional<SeAndRho> se_and_rho(std::span<const double> x);

}  // namespace qv::confirm
