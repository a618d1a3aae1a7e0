/*
 * Reduces a span of doubles to a sum, a mean or a standard deviation through the header's
 * pairwise_lanes with a single lane. The two NaN-aware functions first copy the values that are
 * not NaN, so the grouping depends on how many are kept, not on where the gaps were.
 */
#include "qv-engine/npsum.h"

#include <cmath>
#include <vector>

namespace qv::npsum {
namespace {

std::vector<double> without_nan(std::span<const double> values) {
  std::vector<double> kept;
  kept.reserve(values.size());
  for (double v : values)
    if (!std::isnan(v)) kept.push_back(v);
  return kept;
}

}  // namespace

double pairwise_sum(std::span<const double> values) {
  const double* data = values.data();
  return pairwise_lanes<1>(0, values.size(), [data](std::size_t i) { return std::array<double, 1>{data[i]}; })[0];
}

double nanmean(std::span<const double> values) {
  auto kept = without_nan(values);
  if (kept.empty()) return NAN;
  return pairwise_sum(kept) / static_cast<double>(kept.size());
}

double nanstd(std::span<const double> values, std::size_t ddof) {
  auto kept = without_nan(values);
  std::size_t k = kept.size();
  // Tested before k - ddof is formed below, since that unsigned difference would wrap.
  if (k <= ddof) return NAN;
  double mean = pairwise_sum(kept) / static_cast<double>(k);
  for (double& v : kept) {
    double d = v - mean;
    v = d * d;
  }
  return std::sqrt(pairwise_sum(kept) / static_cast<double>(k - ddof));
}

}  // namespace qv::npsum
