#include "qv-engine/ledger.h"

#include <algorithm>
#include <cmath>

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

void Realizer::fill(std::size_t s, double q, double x) {
  double h = position[s];
  double& a = avg_price[s];
  if (h == 0 || (h > 0) == (q > 0)) {
    double held = h + q;
    a = held == 0 ? 0.0 : (x * std::fabs(q) + std::fabs(h) * a) / std::fabs(held);
    position[s] = held;
    return;
  }
  // std::fmin ignores a NaN operand.
  double m = std::fmin(std::fabs(q), std::fabs(h));
  double sign = h > 0 ? 1.0 : -1.0;
  closed.push_back(sign * m * (x - a));
  double held = h + q;
  if (std::fabs(q) > std::fabs(h)) a = x;
  if (held == 0) a = 0.0;
  position[s] = held;
}

}  // namespace qv
