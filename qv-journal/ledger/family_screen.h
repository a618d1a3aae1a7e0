// A cheap proof that a visible part and a candidate path of a series are
// not the same data, so that FamilyProbe::join runs the full rank
// correlations (data_identity::window_rho) only where the proof fails.
//
// Each side's differences are ranked once over a reference window that
// holds every pair window it will meet; a pair then needs no sort: its
// rank correlations at steps 1 and 5 and offsets 0 and +-1 are bounded
// from those ranks (family_screen.cc says how), usually after a tenth of
// the values. Pure; the ranks are read-only and shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::data_identity::screen {

// The ranks of one difference list over its finite values: twice the
// average rank minus its mean (so integers), 0 at a missing value.
// Ranks whose doubled values are at most this in magnitude are also kept
// in 16 bits, where the sums of 64 products and squares still fit 32 bits.
inline constexpr std::int32_t kNarrowMost = 5792;

struct Ranks {
  std::vector<std::int32_t> twice;
  std::vector<std::int16_t> narrow;  // twice, when every value is within kNarrowMost
  std::vector<std::uint32_t> missing;  // missing[i]: non-finite among the first i; empty when none is
  std::size_t finite = 0;
  double squares = 0;   // of `twice`
  double absolute = 0;  // sum of |twice|
  double ties = 0;      // sum over runs of t equal values of (t^3 - t) / 12

  std::size_t missing_in(std::size_t start, std::size_t length) const {
    return missing.empty() ? 0 : missing[start + length] - missing[start];
  }
};

Ranks rank(std::span<const double> diffs);

// A path over its reference window: its 1-step differences and its 5-step
// differences from each of the first five values.
struct Steps {
  Ranks one;
  std::array<Ranks, 5> five;
};

Steps steps_of(std::span<const double> values);

// True when no rank correlation that compare() takes of the two paths on a
// common grid of `points` values can reach the same-data threshold. The
// grid starts `a_at` values into a's reference window and `b_at` into b's;
// both must fit inside them.
bool not_same(const Steps& a, std::size_t a_at, const Steps& b, std::size_t b_at, std::size_t points);

}  // namespace qv::data_identity::screen
