// What every run over one price panel reads of its closes the same way: the
// closes laid out bar-major, each symbol's bars without a close, and when
// each symbol's prices end. Built once for the runs of many weights over the
// same prices (the sets of a grid), and only read after that, so runs on
// several threads share it.
#pragma once

#include <memory>

#include "qv-engine/bar_rows.h"
#include "qv-engine/lives.h"
#include "qv-engine/price_panel.h"

namespace qv {

struct PriceReads {
  // It reads the panel's close columns in place, so the panel (whose columns
  // may move, but not change) outlives it.
  std::shared_ptr<const BarRows> close;
  config::UnpricedBars unpriced;
  Lives lives;

  static PriceReads of(const PricePanel& panel);
};

}  // namespace qv
