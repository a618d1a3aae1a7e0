// The search step shared by the value joins and the touch index: windows
// of one track looked up in a keyed index, second hits extended into
// chains per keyed lane when they are long, agree far from chance and
// their values are rank-correlated.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "qv-journal/ledger/row_match_align.h"
#include "qv-journal/ledger/row_match_index.h"

namespace qv::value {

inline constexpr std::uint32_t kScanMaxAge = 192;

// The chains found for each keyed lane, and the order the lanes were first hit.
struct Lanes {
  struct Lane {
    std::vector<row_match::Chain> chains;
    std::unordered_set<std::uint64_t> covered;
  };
  std::map<std::size_t, Lane> by_lane;
  std::vector<std::size_t> order;

  Lane& at(std::size_t lane);
  // The lane's chains of one orientation.
  std::vector<row_match::Chain> chains(std::size_t lane, std::uint8_t same) const;
};

// A second hit between keyed position x and scanned position y, kept as a
// chain of the lane when it passes the glide, length, bit and rank tests.
void consider(Lanes::Lane& lane, const row_match::Track& keyed_track, const row_match::Track& scanned_track,
              std::size_t s, std::uint32_t x, std::uint32_t y, bool same, row_match::Dp& dp,
              row_match::Budget& budget);

// Scans every window of the track against the keyed index (plain keys and
// their complements); the first limit passed, checked every 4096 windows
// and at the end, stops it.
std::optional<row_match::Bound> scan_against(const row_match::Index& keyed, const row_match::Track& track,
                                             std::size_t s, row_match::Budget& budget, Lanes& lanes);

}  // namespace qv::value
