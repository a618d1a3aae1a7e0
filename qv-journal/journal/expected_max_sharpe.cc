/*
 * Turns a number of trials and the spread of their Sharpe ratios into the best ratio that luck
 * alone would give, answering bad input with an error text.
 */
#include "qv-journal/journal/expected_max_sharpe.h"

#include <boost/math/distributions/normal.hpp>

#include <cmath>
#include <limits>

namespace qv::sharpe {

namespace {

constexpr double kEulerGamma = 0.5772156649015329;
constexpr double kOneMinusGamma = 0.42278433509846713;
constexpr double kE = 2.718281828459045;

double normal_quantile(double p) {
  // Boost's default policy throws outside 0 to 1 and at the infinite ends, so these are answered
  // first.
  if (std::isnan(p) || p < 0 || p > 1) return std::numeric_limits<double>::quiet_NaN();
  if (p == 0) return -std::numeric_limits<double>::infinity();
  if (p == 1) return std::numeric_limits<double>::infinity();
  return boost::math::quantile(boost::math::normal_distribution<double>(), p);
}

}  // namespace

std::expected<double, std::string> expected_max_sharpe(std::uint64_t n_trials, double sr_variance, double sr_mean) {
  if (n_trials == 0) return std::unexpected("n_trials must be >= 1");
  if (!std::isfinite(sr_variance)) return std::unexpected("sr_variance must be finite");
  if (sr_variance < 0) return std::unexpected("sr_variance must be non-negative");
  if (!std::isfinite(sr_mean)) return std::unexpected("sr_mean must be finite");
  // One trial would put Q(0), minus infinity, into the sum.
  if (n_trials == 1) return sr_mean;
  const double n = static_cast<double>(n_trials);
  // For n = 2, Q(0.5) is 0 and Q(0.816) about 0.90, so z is about 0.52.
  const double z = kOneMinusGamma * normal_quantile(1.0 - 1.0 / n) + kEulerGamma * normal_quantile(1.0 - 1.0 / (n * kE));
  return sr_mean + std::sqrt(sr_variance) * z;
}

}  // namespace qv::sharpe
