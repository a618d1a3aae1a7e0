// The "point-in-time" row of a verdict, from the data file's verdict.
#pragma once

#include "quorvel-engine/checks/pit/pit_outcome.h"
#include "quorvel-engine/checks/verdict_row.h"

namespace qv::verdict_wire {

// Clean passes; flagged columns are named ("Not verified · column `x` holds
// future values"); a skipped check may be retried only when it ran out of
// its own time or was cancelled.
Row pit_row(const checks::pit::PitOutcome& outcome);

// Whether a row is a "point-in-time" row that flagged columns: a failure of
// the data, though its status stays not verified.
bool holds_future_values(const Row& row);

}  // namespace qv::verdict_wire
