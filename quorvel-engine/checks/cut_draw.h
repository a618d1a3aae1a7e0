// The bars at which the future-change check cuts the data, drawn from the
// keyed cut seed: the same seed, bar count and cut count give the same list.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "quorvel-engine/run/not_verified.h"

namespace qv::checks::lookahead {

using Seed = std::array<unsigned char, 32>;

// The earliest cut bar; shorter histories start at a tenth of their bars.
inline constexpr std::uint64_t kFirstCut = 20;

// k ascending indexes in [min(kFirstCut, n / 10), n - 2], one drawn in each
// of k equal stretches of that range; "data too short for the checks"
// carrying n when n < 120 or fewer candidates than k.
std::expected<std::vector<std::uint64_t>, NotVerified> draw_cuts(std::uint64_t n, std::uint64_t k, const Seed& seed);

}  // namespace qv::checks::lookahead
