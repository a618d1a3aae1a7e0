// The module's future-returning callables: plain functions and methods
// whose results, and attributes whose values, carry future data; names
// bound to factories' calls and partials of them; dicts of functions that
// hold one. Verdicts depend on other functions' verdicts, so the search runs
// in iterations to a fixed point within limits set by the module's size.
// Each iteration re-reads only the functions that mention a name, or may
// reach a class, whose verdict the iteration before changed: the results
// are those of re-reading every function each time.
#pragma once

#include "qv-sentinel/analysis/passthrough.h"
#include "qv-sentinel/analyzer/class_model.h"
#include "qv-sentinel/analyzer/func_dicts.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"
#include "qv-sys/cancel.h"

namespace qv::analyzer {

struct FutureFuncs {
  facts::TextSet future_funcs;
  OO oo;
  facts::TextMap<PassThrough> passthrough;
  DictRecs registries;  // only those holding a future function
  FuncLists func_lists;  // the module's lists of functions, which the search reads
};

// Over the module the facts were built from. Stops early, with partial
// tables, once cancelled.
FutureFuncs collect_future_funcs(const Facts& facts, const sys::CancelToken* cancel = nullptr);

}  // namespace qv::analyzer
