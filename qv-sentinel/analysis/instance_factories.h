// Instance factories: plain functions whose every return value is a call of
// one and the same module class, directly or through another factory. Found
// in passes until nothing changes (at most one more than the number of
// plain functions); a pass re-reads only the functions returning a call of
// a name the pass before changed, with the same results as re-reading all.
#pragma once

#include <string>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"
#include "qv-sys/cancel.h"

namespace qv::analyzer {

// Function name -> class name, over the module the facts were built from.
// Stops early, with a partial map, once cancelled.
facts::TextMap<std::string> collect_instance_factories(const Facts& facts, const facts::TextSet& classes,
                                                       const sys::CancelToken* cancel = nullptr);

}  // namespace qv::analyzer
