// The engine's calendar over a bar index: which bars rebalance, and how many
// bars make a year. Weeks run Monday to Sunday on the index's local clock.
#pragma once

#include <cstdint>
#include <vector>

#include "qv-data/frame/index.h"
#include "qv-engine/config.h"

namespace qv {

// One flag per bar.
using Flags = std::vector<std::uint8_t>;

namespace config {

EngineResult<Flags> rebalance_mask(const frame::Index& index, const Rebalance& rule);
double infer_periods_per_year(const frame::Index& index);

}  // namespace config
}  // namespace qv
