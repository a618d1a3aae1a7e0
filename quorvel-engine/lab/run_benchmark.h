// The benchmark half of a validation's first job: the run's dates come from
// its returns read within the size cap and checked against the journal's
// hash, so a returns file replaced outside Quorvel never lines up a
// benchmark, and its data file is found and proved by the benchmark source
// (from what the backtest's load left in `kept` when that is the run's).
#pragma once

#include <string>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/lab_extras.h"
#include "quorvel-engine/data/kept_load.h"

namespace qv::lab {

// Extras with the benchmark or its reason, and the look-ahead standing 1;
// neither when the run's returns cannot be read.
LabExtras benchmark_extras(const Journal& journal, const std::string& root, const JournalEntry& entry, KeptLoad& kept);

}  // namespace qv::lab
