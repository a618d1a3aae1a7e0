// When each symbol's prices end for good, and the warnings about positions
// held while their price is missing. Holdings are one series per symbol,
// one value per bar, as the engine records them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-engine/price_panel.h"

namespace qv {

struct DeadHolding {
  std::size_t symbol;
  std::size_t bar;
  double shares;
};

struct Lives {
  std::vector<std::optional<std::size_t>> last_priced;
  // The last priced bar of a symbol that stopped trading: at least 6 bars and
  // 5 days follow it.
  std::vector<std::optional<std::size_t>> dead_from;
  std::int64_t span = 0;

  static Lives of(const frame::Index& index, const Columns& close);
  // Non-zero holdings (NaN left out) after each dead symbol's last priced bar.
  std::vector<DeadHolding> held_at_death(const Columns& holdings) const;
};

namespace config {

// Each symbol's runs of bars without a close (NaN or infinite), in order, as
// [first, end) with a priced bar between two runs: all that the
// stale-holding check reads of the closes, in memory that grows with the
// gaps rather than the missing bars.
using UnpricedBars = std::vector<std::vector<std::pair<std::size_t, std::size_t>>>;
UnpricedBars unpriced_bars(const Columns& close);

std::vector<std::string> stale_holding_warnings(const PricePanel& panel, const std::vector<std::string>& symbols,
                                                const Columns& holdings, const Columns& close,
                                                std::int64_t max_stale_bars);
// The same from the closes' unpriced_bars.
std::vector<std::string> stale_holding_warnings(const PricePanel& panel, const std::vector<std::string>& symbols,
                                                const Columns& holdings, const UnpricedBars& unpriced,
                                                std::int64_t max_stale_bars);

}  // namespace config
}  // namespace qv
