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

// k distinct ascending indexes in [max(100, n / 5), n - 2]; "data too short
// for the checks" carrying n when n < 120 or fewer candidates than k.
std::expected<std::vector<std::uint64_t>, NotVerified> draw_cuts(std::uint64_t n, std::uint64_t k, const Seed& seed);

}  // namespace qv::checks::lookahead
