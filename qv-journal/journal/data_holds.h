// lab::data_holds — how a run's data stood on survivorship, kept in two
// reserved params of its journal entry: "_lab_dead_held" (how many dead
// assets were still held, an integer above 0) and "_lab_survivors_only"
// (true). The backtest writes them before the append; the lab reads them
// back. Reading never fails: an unreadable count reads as 1.
#pragma once

#include <cstdint>

#include "qv-json/pyjson.h"

namespace qv::lab {

struct DataHolds {
  std::uint64_t dead_held = 0;
  bool survivors_only = false;
};

DataHolds data_holds(const pyjson::Object& params);
// Zero, one or two pairs, in the order above.
pyjson::Object data_hold_params(const DataHolds& holds);

}  // namespace qv::lab
