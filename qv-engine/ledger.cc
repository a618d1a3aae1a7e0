#include "qv-engine/ledger.h"

#include "qv-engine/column_workers.h"

namespace qv {

const char* kind_name(Trade::Kind kind) { return kind == Trade::Kind::Ruin ? "ruin" : "rebalance"; }

Ledger::Ledger(std::size_t bars, std::size_t symbols)
    : equity(bars, 0.0),
      cash(bars, 0.0),
      turnover(bars, 0.0),
      commission(bars, 0.0),
      slippage(bars, 0.0),
      borrow(bars, 0.0),
      positions(symbols) {
  // Every cell is fresh memory: the columns take their pages side by side.
  column_workers::each(symbols, symbols * bars, [&](std::size_t s) { positions[s].assign(bars, 0.0); });
}

}  // namespace qv
