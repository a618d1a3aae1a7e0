// The size limit of a confirmation: a shot scores at most 2,000,000 cells,
// the visible symbols times the bars of the slice.
#pragma once

#include <cstdint>

#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm_size {

inline constexpr std::uint64_t kCellLimit = 2'000'000;

// More cells than the limit, or a product that overflows.
bool too_large(std::uint64_t symbols, std::uint64_t bars);

// -32072 too_large_to_score, with the limit in its data.
RpcError too_large_to_score();

}  // namespace qv::confirm_size
