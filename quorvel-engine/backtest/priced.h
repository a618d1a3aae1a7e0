// Priced: a set of symbols of a dataset made ready for the vectorized
// engine once, then run with per-bar weight rows at the lab's fixed settings
// (every bar, lag 1, 100000 cash, no slippage, look-ahead check off). Used
// to price a run's weights on a held-back tail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-engine/result.h"
#include "quorvel-engine/backtest/tail_rows.h"

namespace qv::step_runner {

struct Priced {
  frame::Ordered<Panel> panels;  // the dataset's field panels of the symbols
  std::string fill;              // "open" when the first symbol has opens, else "close"

  // The data layer's error text on failure.
  static std::expected<Priced, std::string> of(const Dataset& dataset, std::span<const std::string> symbols);

  // One weight row per bar, one entry per member; a shorter row is refused.
  std::expected<BacktestResult, std::string> run(std::span<const std::int64_t> bars, const std::optional<Tz>& tz,
                                                 std::span<const std::string> members, std::span<const Row> rows,
                                                 double commission_bps, double borrow_bps,
                                                 double bars_per_year) const;
};

}  // namespace qv::step_runner
