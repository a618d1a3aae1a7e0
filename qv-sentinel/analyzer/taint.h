// What the names of one scope carry: price data, future data, loader
// frames, scalers and the rest. Filled by the scope's binding collection,
// read by the rule checks and the entry flow. Sets only grow within a scope;
// a nested scope starts from a full copy of its parent's and never writes
// back.
#pragma once

#include <optional>
#include <string>

#include "qv-sentinel/analyzer/callables.h"
#include "qv-sentinel/facts/record.h"

namespace qv::analyzer {

// The callable part (future, future_callables, instances, registries,
// registry_keys) is what the callable predicates read.
struct Taint : CallableScope {
  facts::TextSet price;
  facts::TextSet future_cols;  // column names holding future data
  facts::TextSet loader_frames;
  facts::TextSet copied;
  facts::TextSet scalers;
  facts::TextSet rolling;
  facts::TextSet resampled;
  facts::TextSet wallclock;
  facts::TextSet ranked;
  facts::TextSet same_bar_vol;
  facts::TextSet overlap_sums;
  facts::TextSet levels;
  facts::TextSet reversed;
  facts::TextSet desc_sorted;
  facts::TextMap<std::optional<std::string>> future_origin;  // name -> root name of its data
  facts::TextMap<std::string> full_stat;                     // name -> receiver text
  bool nan_handled = false;

  // The copy a nested scope starts from.
  Taint clone() const { return *this; }
};

}  // namespace qv::analyzer
