// Numeric building blocks that tell whether two series hold the same market
// data: a rank correlation that tolerates missing values, the row offsets at
// which two return series could coincide, and the typical time step.
// Pure functions; a missing answer means too little or degenerate data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qv::data_identity {

// One rank per value, ties sharing the mean of their ranks, from 1; the
// values must not hold NaN (spearman hands over finite values only).
std::vector<double> average_ranks(std::span<const double> values);

// The positions in value order, each beside a key that is equal exactly
// for equal values (-0 as +0): average_ranks' order, for callers that want
// one figure per run of ties. No NaN; fewer than 2^32 values.
std::vector<std::pair<std::uint64_t, std::size_t>> value_order(std::span<const double> values);

// Spearman's rank correlation over the pairs where both values are finite;
// nothing when the lengths differ, fewer than 3 pairs remain, more than a
// tenth of the pairs were dropped, or a side is constant.
std::optional<double> spearman(std::span<const double> x, std::span<const double> y);

// True only when spearman(x, y) would give nothing or less than `least`,
// proven from a few quantiles of each side without ranking either
// (series_lineup.cc has the argument); false says nothing.
bool spearman_surely_below(std::span<const double> x, std::span<const double> y, double least);

// The median positive step between neighbouring time stamps (the upper
// middle for an even count); 0 when the index never increases.
std::int64_t median_step(std::span<const std::int64_t> times);

// Differences of every k-th value.
std::vector<double> diffs(std::span<const double> x, std::size_t k);

// Candidate lags b (current row i pairs with stored row i + b), found by
// matching patterns of large moves both ways; at most nine, always with 0.
std::vector<std::int64_t> lineups(std::span<const double> stored, std::span<const double> current);

}  // namespace qv::data_identity
