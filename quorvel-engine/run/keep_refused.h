// What the sandbox refused a run's strategy, kept in the run's journal so
// that every later grade of the run's code, in any engine, reads it. Runs
// in a blocking job; a record that cannot be written is said on standard
// error and is seen again the next time the strategy runs.
#pragma once

#include <string>
#include <string_view>

#include "qv-journal/journal/journal.h"
#include "quorvel-engine/run/tripwire_seen.h"

namespace qv::checks {

// seen: "run", "checks" or "confirm". Returns whether it was kept.
bool keep_refused(const Journal& journal, const std::string& run_id, std::string_view seen, const Refused& refused);

}  // namespace qv::checks
