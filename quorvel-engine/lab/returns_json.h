// The reply of journal.returns: run_id, periods_per_year, n, dates (the
// calendar day of each bar in the data's own zone, or null), values.
#pragma once

#include <string>

#include "qv-journal/journal/returns.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::lab {

// Refuses returns that hold a value that is not a number, as a whole.
Result<> returns_json(const std::string& run_id, const Returns& returns, double periods_per_year);

}  // namespace qv::lab
