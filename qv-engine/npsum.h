// Sums the way numpy sums float64 arrays (pairwise, blocks of 128, eight
// partial sums), so the engine's figures equal a numpy user's to the bit.
// The grouping is part of the result: nothing here may be reassociated.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace qv::npsum {

// numpy's pairwise sums of L sequences at once: lane l sums value(i)[l] for
// i = first .. first + n - 1, each lane grouped exactly as numpy groups one
// array, so several sums over one sequence of pairs share a pass.
template <std::size_t L, class Value>
std::array<double, L> pairwise_lanes(std::size_t first, std::size_t n, const Value& value) {
  std::array<double, L> res{};
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      auto v = value(first + i);
      for (std::size_t l = 0; l < L; ++l) res[l] += v[l];
    }
    return res;
  }
  if (n <= 128) {
    double r[L][8];
    for (std::size_t j = 0; j < 8; ++j) {
      auto v = value(first + j);
      for (std::size_t l = 0; l < L; ++l) r[l][j] = v[l];
    }
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8)
      for (std::size_t j = 0; j < 8; ++j) {
        auto v = value(first + i + j);
        for (std::size_t l = 0; l < L; ++l) r[l][j] += v[l];
      }
    for (std::size_t l = 0; l < L; ++l)
      res[l] = ((r[l][0] + r[l][1]) + (r[l][2] + r[l][3])) + ((r[l][4] + r[l][5]) + (r[l][6] + r[l][7]));
    for (; i < n; ++i) {
      auto v = value(first + i);
      for (std::size_t l = 0; l < L; ++l) res[l] += v[l];
    }
    return res;
  }
  std::size_t half = n / 2;
  half -= half % 8;
  auto left = pairwise_lanes<L>(first, half, value);
  auto right = pairwise_lanes<L>(first + half, n - half, value);
  for (std::size_t l = 0; l < L; ++l) left[l] += right[l];
  return left;
}

double pairwise_sum(std::span<const double> values);
// The mean of the values that are not NaN; NaN when none is left.
double nanmean(std::span<const double> values);
// The standard deviation of the values that are not NaN, dividing by
// count - ddof; NaN when the count is not above ddof.
double nanstd(std::span<const double> values, std::size_t ddof);

}  // namespace qv::npsum
