// The vectorized backtest: target weights, prices and costs in; equity,
// returns, positions, trades, costs, warnings and statistics out. One pass
// over the bars, deterministic to the bit. It fails only while preparing;
// once the bar loop starts, missing prices are skipped or valued at the last
// known price, and a collapse of equity ends trading with a warning.
#pragma once

#include "qv-data/frame/frame.h"
#include "qv-engine/config.h"
#include "qv-engine/price_panel.h"
#include "qv-engine/price_reads.h"
#include "qv-engine/result.h"

namespace qv::vectorized {

// The panel's symbols are the weights' columns, in their order.
EngineResult<BacktestResult> run_backtest(const Panel& weights, const PriceInput& prices, const BacktestConfig& config);
// The same on a price panel the caller built with config::to_panel, whose
// symbols are already the weights' columns in their order (a caller that
// needs the panel itself builds it once).
EngineResult<BacktestResult> run_backtest(const Panel& weights, const PricePanel& prices, const BacktestConfig& config);
// The same with the panel's reads (PriceReads::of(prices)), which the runs
// of many weights over one panel share instead of each making its own.
EngineResult<BacktestResult> run_backtest(const Panel& weights, const PricePanel& prices, const PriceReads& reads,
                                          const BacktestConfig& config);

}  // namespace qv::vectorized
