// Sums the way numpy sums float64 arrays (pairwise, blocks of 128, eight
// partial sums), so the engine's figures equal a numpy user's to the bit.
// The grouping is part of the result: nothing here may be reassociated.
#pragma once

#include <cstddef>
#include <span>

namespace qv::npsum {

// numpy's pairwise sum of value(first) .. value(first + n - 1), for values
// computed on the fly.
template <class Value>
double pairwise(std::size_t first, std::size_t n, const Value& value) {
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += value(first + i);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = value(first + j);
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8)
      for (std::size_t j = 0; j < 8; ++j) r[j] += value(first + i + j);
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += value(first + i);
    return res;
  }
  std::size_t half = n / 2;
  half -= half % 8;
  return pairwise(first, half, value) + pairwise(first + half, n - half, value);
}

double pairwise_sum(std::span<const double> values);
// The mean of the values that are not NaN; NaN when none is left.
double nanmean(std::span<const double> values);
// The standard deviation of the values that are not NaN, dividing by
// count - ddof; NaN when the count is not above ddof.
double nanstd(std::span<const double> values, std::size_t ddof);

}  // namespace qv::npsum
