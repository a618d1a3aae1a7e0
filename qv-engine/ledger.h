// What the bar loop writes: the ledger of one run, its fills, and the
// position book that measures closed trades.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "qv-engine/price_panel.h"

namespace qv {

struct Trade {
  enum class Kind : std::uint8_t { Rebalance, Ruin };
  Kind kind;
  std::uint32_t asset;  // the symbol's position
  std::int64_t time;
  double shares;  // positive buys, negative sells
  double price;   // before slippage
  double fill_price;
  double notional;
  double commission;
  double slippage;
};

// "rebalance" or "ruin".
const char* kind_name(Trade::Kind kind);

struct Ledger {
  std::vector<double> equity, cash, turnover, commission, slippage, borrow;
  // Shares held after each bar: one series per symbol.
  Columns positions;
  std::vector<Trade> trades;

  Ledger(std::size_t bars, std::size_t symbols);
};

// Closed trades: one result for every fill that reduces, closes or reverses a position.
struct Realizer {
  std::vector<double> position, avg_price, closed;

  explicit Realizer(std::size_t symbols) : position(symbols, 0.0), avg_price(symbols, 0.0) {}
  // `shares` is never 0 or NaN. Inline: the bar loop calls it for every
  // trade, and a call there would spill the loop's running sums.
  [[gnu::always_inline]] void fill(std::size_t symbol, double shares, double price) {
    double h = position[symbol];
    double& a = avg_price[symbol];
    if (h == 0 || (h > 0) == (shares > 0)) {
      double held = h + shares;
      a = held == 0 ? 0.0 : (price * std::fabs(shares) + std::fabs(h) * a) / std::fabs(held);
      position[symbol] = held;
      return;
    }
    // std::fmin ignores a NaN operand.
    double m = std::fmin(std::fabs(shares), std::fabs(h));
    double sign = h > 0 ? 1.0 : -1.0;
    closed.push_back(sign * m * (price - a));
    double held = h + shares;
    if (std::fabs(shares) > std::fabs(h)) a = price;
    if (held == 0) a = 0.0;
    position[symbol] = held;
  }
};

}  // namespace qv
