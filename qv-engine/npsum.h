// Sums the way numpy sums float64 arrays (pairwise, blocks of 128, eight
// partial sums), so the engine's figures equal a numpy user's to the bit.
// The grouping is part of the result: nothing here may be reassociated.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <vector>

#include "qv-sys/parallel.h"

namespace qv::npsum {

// Where numpy splits a pairwise sum of n > 128 values: the left part's length.
inline std::size_t split_point(std::size_t n) {
  std::size_t half = n / 2;
  return half - half % 8;
}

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
  std::size_t half = split_point(n);
  auto left = pairwise_lanes<L>(first, half, value);
  auto right = pairwise_lanes<L>(first + half, n - half, value);
  for (std::size_t l = 0; l < L; ++l) left[l] += right[l];
  return left;
}

// The top of the split tree, down to `depth` levels or to parts of at most
// `smallest` values (more than 128, where numpy's tree goes on splitting).
struct SplitTree {
  std::size_t depth, smallest;

  void parts(std::size_t first, std::size_t n, std::size_t level, std::vector<std::array<std::size_t, 2>>& out) const {
    if (level == depth || n <= smallest) {
      out.push_back({first, n});
      return;
    }
    std::size_t half = split_point(n);
    parts(first, half, level + 1, out);
    parts(first + half, n - half, level + 1, out);
  }

  // Adds the parts' sums back up as numpy's recursion adds them.
  template <std::size_t L>
  std::array<double, L> combine(std::size_t n, std::size_t level, const std::array<double, L>*& next) const {
    if (level == depth || n <= smallest) return *next++;
    std::size_t half = split_point(n);
    auto left = combine<L>(half, level + 1, next);
    auto right = combine<L>(n - half, level + 1, next);
    for (std::size_t l = 0; l < L; ++l) left[l] += right[l];
    return left;
  }
};

// pairwise_lanes with the top of the recursion spread over up to `workers`
// threads: every part is summed and the parts added in numpy's grouping, so
// the bits are the same. Short sums stay on the calling thread.
template <std::size_t L, class Value>
std::array<double, L> pairwise_lanes_parallel(std::size_t first, std::size_t n, const Value& value,
                                              std::size_t workers) {
  constexpr std::size_t kSmallestPart = std::size_t{1} << 16;
  if (workers <= 1 || n <= 2 * kSmallestPart) return pairwise_lanes<L>(first, n, value);
  // Two parts per worker, so a slow thread on a loaded machine holds up less.
  SplitTree tree{static_cast<std::size_t>(std::bit_width(workers - 1)) + 1, kSmallestPart};
  std::vector<std::array<std::size_t, 2>> parts;
  tree.parts(first, n, 0, parts);
  std::vector<std::array<double, L>> sums(parts.size());
  sys::parallel_for(parts.size(), workers,
                    [&](std::size_t i) { sums[i] = pairwise_lanes<L>(parts[i][0], parts[i][1], value); });
  const std::array<double, L>* next = sums.data();
  return tree.combine<L>(n, 0, next);
}

double pairwise_sum(std::span<const double> values);
// The mean of the values that are not NaN; NaN when none is left.
double nanmean(std::span<const double> values);
// The standard deviation of the values that are not NaN, dividing by
// count - ddof; NaN when the count is not above ddof.
double nanstd(std::span<const double> values, std::size_t ddof);

}  // namespace qv::npsum
