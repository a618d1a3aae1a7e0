// The look-ahead checks that a run's verdict rows show failed, and keeping
// them in the run's journal, so that every later grade of its code on its
// data is not robust whatever the per-user folder holds.
#pragma once

#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/lab_extras.h"
#include "quorvel-engine/checks/verdict_row.h"

namespace qv::verdict_wire {

// A fail row, or a point-in-time row that flagged columns; in row order.
std::vector<lab::FailedCheck> failed_checks(const std::vector<Row>& rows);

// One look-ahead record a check; a record that cannot be kept is said on
// standard error only.
void keep_failed(const Journal& journal, const std::string& run_id, const std::vector<lab::FailedCheck>& failed);

}  // namespace qv::verdict_wire
