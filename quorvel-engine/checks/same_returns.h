// Whether a replay gave the recorded returns: the same index and, value by
// value, both NaN or within 1e-9 of the replayed value plus 1e-12.
#pragma once

#include "qv-journal/journal/returns.h"

namespace qv::verdict_wire {

bool same_returns(const Returns& recorded, const Returns& replayed);

}  // namespace qv::verdict_wire
