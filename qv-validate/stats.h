// Sample statistics in the conventions of Python's scientific stack:
// bias-corrected skewness, Pearson kurtosis, the "linear" quantile, a
// least-squares line and Python's fixed-point and percent text. Every sum runs
// in index order; deviations are taken from the mean of a first pass.
#pragma once

#include <span>
#include <string>

namespace qv::stats {

// Plain mean (NaN for no values) and sum of squared deviations from `mean`.
double mean(std::span<const double> x);
double sum_sq_dev(std::span<const double> x, double mean);
bool all_equal(std::span<const double> x);

// NaN where undefined: no values, or a spread lost to rounding.
double skew_unbiased(std::span<const double> x);
double kurtosis_unbiased(std::span<const double> x);
// Sample standard deviation; callers pass at least 8 values.
double std(std::span<const double> x);
// NaN when any value is NaN or there are none.
double quantile_linear(std::span<const double> x, double q);

// Sorts by the total order of doubles (-NaN first, NaN last, -0 before 0).
void sort_total(std::span<double> x);
// The middle value, or the mean of the two middle values; the list is
// sorted and not empty.
double median_of_sorted(std::span<const double> sorted);

// 1.4826 times the median absolute deviation from the median; where that
// is 0, 1.2533 times the mean absolute deviation. The list is not empty.
double robust_sigma(std::span<const double> x);

struct Line {
  double slope;
  double intercept;
};
Line polyfit1(std::span<const double> x, std::span<const double> y);

std::string py_fixed(double x, unsigned digits);
std::string py_pct(double x);

}  // namespace qv::stats
