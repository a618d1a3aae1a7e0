// What the names of one scope carry: price data, future data, loader
// frames, scalers and the rest. Filled by the scope's binding collection,
// read by the rule checks and the entry flow. Sets only grow within a scope;
// a nested scope starts from a copy of its parent's and never writes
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
  ScopeSet price;
  ScopeSet future_cols;  // column names holding future data
  ScopeSet loader_frames;
  ScopeSet copied;
  ScopeSet scalers;
  ScopeSet rolling;
  ScopeSet resampled;
  ScopeSet wallclock;
  ScopeSet ranked;
  ScopeSet same_bar_vol;
  ScopeSet overlap_sums;
  ScopeSet levels;
  ScopeSet reversed;
  ScopeSet desc_sorted;
  Cow<facts::TextMap<std::optional<std::string>>> future_origin;  // name -> root name of its data
  Cow<facts::TextMap<std::string>> full_stat;                     // name -> receiver text
  bool nan_handled = false;

  // The copy a nested scope starts from: it shares every set and map with
  // this one, so copies cost little and never leak writes.
  Taint clone() const { return *this; }
};

}  // namespace qv::analyzer
