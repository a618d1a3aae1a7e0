#include "qv-engine/ledger.h"

namespace qv {

const char* kind_name(Trade::Kind kind) { return kind == Trade::Kind::Ruin ? "ruin" : "rebalance"; }

Ledger::Ledger(std::size_t bars, std::size_t symbols)
    : equity(bars, 0.0),
      cash(bars, 0.0),
      turnover(bars, 0.0),
      commission(bars, 0.0),
      slippage(bars, 0.0),
      borrow(bars, 0.0),
      positions(symbols, std::vector<double>(bars, 0.0)) {}

}  // namespace qv
