/*
 * Computes sample statistics over lists of doubles. The skewness and kurtosis estimators share one
 * pass over the central moments and one degeneracy test, then apply their own small-sample
 * correction. The quantile and the robust spread work on a sorted copy, while sort_total reorders
 * the caller's own data. Most undefined results come back as NaN rather than as an error, but the
 * median and the robust spread need at least one value.
 */
#include "qv-validate/stats.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include "qv-json/pyfmt.h"

namespace qv::stats {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Central moments m2, m3, m4 over n, with powers formed as scipy forms them
// (d*d*d and (d*d)*(d*d)), so that results agree with it to the last bits.
struct Central {
  double mean, m2, m3, m4;
};

Central central(std::span<const double> x) {
  const double n = static_cast<double>(x.size());
  const double m = mean(x);
  double s2 = 0, s3 = 0, s4 = 0;
  for (double v : x) {
    const double d = v - m;
    const double d2 = d * d;
    s2 += d2;
    s3 += d2 * d;
    s4 += d2 * d2;
  }
  return {m, s2 / n, s3 / n, s4 / n};
}

// scipy's "precision loss" test, then the all-equal test.
bool degenerate(std::span<const double> x, const Central& c) {
  // The threshold scales with the mean: at a mean of 1e10, eps is about 2.2e-6, so a variance up
  // to about 4.9e-12 counts as rounding noise.
  const double eps = c.mean * 0x1p-52;
  return c.m2 <= eps * eps || all_equal(x);
}

}  // namespace

double mean(std::span<const double> x) {
  if (x.empty()) return kNaN;
  double s = 0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}

double sum_sq_dev(std::span<const double> x, double m) {
  double s = 0;
  for (double v : x) s += (v - m) * (v - m);
  return s;
}

bool all_equal(std::span<const double> x) {
  // True for an empty list, where front() is never reached; false once any value is NaN, since NaN
  // does not equal itself.
  return std::all_of(x.begin(), x.end(), [&](double v) { return v == x.front(); });
}

double skew_unbiased(std::span<const double> x) {
  if (x.empty()) return kNaN;
  const Central c = central(x);
  if (degenerate(x, c)) return kNaN;
  const double g = c.m3 / std::pow(c.m2, 1.5);
  const double n = static_cast<double>(x.size());
  // The correction divides by n - 2, so two values keep the plain g.
  if (x.size() < 3) return g;
  return g * std::sqrt((n - 1) * n) / (n - 2);
}

double kurtosis_unbiased(std::span<const double> x) {
  if (x.empty()) return kNaN;
  const Central c = central(x);
  if (degenerate(x, c)) return kNaN;
  const double n = static_cast<double>(x.size());
  if (x.size() <= 3) return c.m4 / (c.m2 * c.m2);
  // The bracket gives excess kurtosis, and the closing 3.0 turns it back into Pearson's. It
  // divides by n - 3, hence the branch above.
  return 1.0 / (n - 2) / (n - 3) * ((n * n - 1.0) * c.m4 / (c.m2 * c.m2) - 3 * ((n - 1) * (n - 1))) + 3.0;
}

double std(std::span<const double> x) {
  if (x.size() < 2) return kNaN;
  return std::sqrt(sum_sq_dev(x, mean(x)) / static_cast<double>(x.size() - 1));
}

double quantile_linear(std::span<const double> x, double q) {
  // NaN has no place in the ordering std::sort needs, so it is answered before sorting.
  if (x.empty() || std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); })) return kNaN;
  std::vector<double> sorted(x.begin(), x.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t last = sorted.size() - 1;
  // For 4, 1, 3, 2 and q = 0.5, h is 1.5: i = 1, lo = 2, hi = 3, f = 0.5, and the result is 3 -
  // 0.5 * 1 = 2.5.
  const double h = q * static_cast<double>(last);
  const double floor_h = std::floor(h);
  const std::size_t i = floor_h <= 0 ? 0 : std::min(static_cast<std::size_t>(floor_h), last);
  const double lo = sorted[i];
  const double hi = sorted[std::min(i + 1, last)];
  const double f = h - static_cast<double>(i);
  // Both forms are equal in algebra but can differ in the last bit; the choice at 0.5 matters for
  // an exact match with numpy.
  return f >= 0.5 ? hi - (1 - f) * (hi - lo) : lo + f * (hi - lo);
}

Line polyfit1(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return {kNaN, kNaN};
  const double mx = mean(x), my = mean(y);
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  const double slope = sxy / sxx;
  return {slope, my - slope * mx};
}

void sort_total(std::span<double> x) {
  std::sort(x.begin(), x.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
}

double median_of_sorted(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double robust_sigma(std::span<const double> x) {
  std::vector<double> work(x.begin(), x.end());
  sort_total(work);
  const double centre = median_of_sorted(work);
  double sum_abs = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The centre is already read, so the sorted copy can be overwritten; x is still in its own
    // order.
    work[i] = std::fabs(x[i] - centre);
    sum_abs += work[i];
  }
  sort_total(work);
  const double mad = median_of_sorted(work);
  // For 0, 0, 0, 0, 10 the median deviation is 0, so the mean deviation of 2 gives 2.5066.
  return mad > 0 ? 1.4826 * mad : 1.2533 * (sum_abs / static_cast<double>(x.size()));
}

std::string py_fixed(double x, unsigned digits) { return pyfmt::fmt_fixed(static_cast<int>(digits), x); }

std::string py_pct(double x) { return py_fixed(100 * x, 0) + "%"; }

}  // namespace qv::stats
