// The hash seeds of the determinism check's full runs: one each, distinct.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "quorvel-engine/run/not_verified.h"

namespace qv::checks::determinism {

// k distinct seeds from the system's entropy source, in the order drawn; a
// failing source is the failed-run reason with the system's error text.
std::expected<std::vector<std::uint32_t>, NotVerified> draw_hash_seeds(std::size_t k);

}  // namespace qv::checks::determinism
