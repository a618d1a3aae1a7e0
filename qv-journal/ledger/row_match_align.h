// Row matching, from a seed to a match: a short banded extension scores a
// seed (glide), a banded alignment with single-row gaps follows the two
// tracks both ways (reach, extend), and the aligned chains of two tracks
// are joined into one consistent sequence of row pairs, filtered, and
// measured by the absolute rank correlation of their values (join, rho).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv-journal/ledger/row_match_track.h"

namespace qv::row_match {

using Pair = std::pair<std::uint32_t, std::uint32_t>;  // (position in a, position in b)

// Positions of a advance by the stride per position of b; same 0 compares
// b sign-flipped.
struct TrackPair {
  const Track& a;
  const Track& b;
  std::uint8_t same = 1;
};

// Scratch rows of the banded alignment, kept by one thread across calls.
struct Dp {
  std::vector<std::int32_t> previous, current;
  std::vector<std::vector<std::int8_t>> traceback;
};

struct Chain {
  std::vector<Pair> pairs;  // ascending in b, never empty
  std::uint8_t same = 1;
};

struct Match {
  std::vector<Pair> rows;  // input rows of a and b
  std::vector<std::pair<double, double>> values;
  double rho = 0;
};

std::int32_t glide(std::size_t s, const TrackPair& tp, std::int64_t y0, std::int64_t c, int direction, Budget& budget);
std::vector<Pair> reach(std::size_t s, const TrackPair& tp, std::int64_t x0, std::int64_t y0, int direction, Dp& dp,
                        Budget& budget);
std::vector<Pair> extend(std::size_t s, const TrackPair& tp, std::uint32_t x0, std::uint32_t y0, Dp& dp,
                         Budget& budget);
std::optional<Match> join(std::size_t s, const Track& a, const Track& b, std::vector<Chain> chains);
std::optional<double> rho(std::span<const double> a, std::span<const double> b, std::span<const Pair> pairs);

}  // namespace qv::row_match
