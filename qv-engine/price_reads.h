// What every run over one price panel reads of its closes the same way: the
// closes laid out bar-major, each symbol's bars without a close, when each
// symbol's prices end, and the look-ahead screen's returns. Built once for
// the runs of many weights over the same prices (the sets of a grid), and
// only read after that, so runs on several threads share it.
#pragma once

#include <memory>

#include "qv-engine/bar_rows.h"
#include "qv-engine/lives.h"
#include "qv-engine/lookahead.h"
#include "qv-engine/price_panel.h"

namespace qv {

struct PriceReads {
  // It reads the panel's close columns in place, so the panel (whose columns
  // may move, but not change) outlives it.
  std::shared_ptr<const BarRows> close;
  config::UnpricedBars unpriced;
  Lives lives;
  // Horizons 1 .. screen_horizons; null without them or past their size limit.
  std::shared_ptr<const lookahead::HorizonReturns> returns;

  static PriceReads of(const PricePanel& panel, std::size_t screen_horizons = 0);
};

}  // namespace qv
