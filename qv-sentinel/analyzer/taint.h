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
  Cow<facts::TextSet> price;
  Cow<facts::TextSet> future_cols;  // column names holding future data
  Cow<facts::TextSet> loader_frames;
  Cow<facts::TextSet> copied;
  Cow<facts::TextSet> scalers;
  Cow<facts::TextSet> rolling;
  Cow<facts::TextSet> resampled;
  Cow<facts::TextSet> wallclock;
  Cow<facts::TextSet> ranked;
  Cow<facts::TextSet> same_bar_vol;
  Cow<facts::TextSet> overlap_sums;
  Cow<facts::TextSet> levels;
  Cow<facts::TextSet> reversed;
  Cow<facts::TextSet> desc_sorted;
  Cow<facts::TextMap<std::optional<std::string>>> future_origin;  // name -> root name of its data
  Cow<facts::TextMap<std::string>> full_stat;                     // name -> receiver text
  bool nan_handled = false;

  // The copy a nested scope starts from: it shares every set and map until
  // one side writes, so copies cost little and never leak writes.
  Taint clone() const { return *this; }
};

}  // namespace qv::analyzer
