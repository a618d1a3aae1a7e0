// The strategy's target weights checked against the price panel and laid on
// its bars and symbols. Every refusal tells the strategy author how to fix
// the weights; warnings never stop a run.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-engine/bar_rows.h"
#include "qv-engine/calendar.h"
#include "qv-engine/config.h"
#include "qv-engine/price_panel.h"
#include "qv-engine/price_reads.h"

namespace qv {

// The weights on the price grid, read in place from the weights panel: bar b
// of symbol s is the weight row at b's time and the weight column named s.
// It borrows the weights panel, which must outlive it.
struct TargetMatrix {
  static constexpr std::size_t kNone = SIZE_MAX;

  const Panel* weights = nullptr;
  std::vector<std::size_t> row_of_bar;        // B: the weight row at each bar, or kNone
  std::vector<std::size_t> column_of_symbol;  // S: the weight column of each symbol, or kNone
  Flags has_row;                              // the row exists and has a filled cell
  Flags partial_row;                          // ... and an empty one beside it

  std::size_t bars() const { return row_of_bar.size(); }
  std::size_t symbols() const { return column_of_symbol.size(); }
  // The raw weight: NaN for an empty cell, a missing row or column.
  double signal(std::size_t bar, std::size_t symbol) const {
    std::size_t r = row_of_bar[bar], c = column_of_symbol[symbol];
    if (r == kNone || c == kNone) return NAN;
    const auto& column = weights->values[c];
    return r < column.size() ? column[r] : NAN;  // a short column's missing cells are empty
  }
  // The weight to hold from this bar's trade on: 0 where there is no weight.
  double target(std::size_t bar, std::size_t symbol) const {
    double w = signal(bar, symbol);
    return std::isnan(w) ? 0.0 : w;
  }
  // The signals in place, for BarRows; valid while the weights panel lives.
  ColumnView view() const;
};

struct CheckedWeights {
  TargetMatrix targets;
  Flags trade_mask;  // the weights of bar b trade: a rebalance bar with a row
  std::vector<std::string> warnings;
  // The signals and the close prices bar-major, shared by the look-ahead
  // screen and the bar loop (the closes also by other runs on the prices).
  BarRows signals;
  std::shared_ptr<const BarRows> close;
  std::shared_ptr<const lookahead::HorizonReturns> returns;  // the closes' returns, when shared
};

namespace vectorized {

// The price panel's index is strictly increasing, as config::to_panel builds it.
std::expected<void, EngineError> check_weight_index(const Panel& weights, const PricePanel& prices);
EngineResult<TargetMatrix> target_matrix(const Panel& weights, const PricePanel& prices,
                                         const std::vector<std::string>& symbols);
// The weights checked and laid out for the bar loop; its warnings are the
// checks' own, without the look-ahead screen's. With `reads` (the prices'
// own) the closes are not laid out again.
EngineResult<CheckedWeights> weight_input_checks(const Panel& weights, const PricePanel& prices,
                                                 const BacktestConfig& config, const PriceReads* reads = nullptr);
// The look-ahead screen's warning on the checked weights, where the config
// asks for the screen and it flags them. It only reads them, so it can run
// beside the bar loop.
std::optional<std::string> lookahead_warning(const CheckedWeights& checked, const BacktestConfig& config);

}  // namespace vectorized
}  // namespace qv
