// gate::journal — the open project's journal, as every journal request
// opens it: refused without the per-user anchors folder, since without it
// the engine cannot tell whether the journal was cut, and with the two trial
// counts that grading and the result card need beside it: the trial floor
// (what the user's trial ledgers record for the data of this project's runs
// and the extra fingerprints) and the ledger total (all the user's trials),
// and the damage of the ledgers behind the floor, which every integrity
// report of the journal then shows; the floor's trial keys, so that an
// append can tell what its run is shown; and this project's ledger gaps.
// Reads only; called from a request's task, off the concurrency gate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "quorvel-engine/methods/engine.h"
#include "quorvel-engine/rpc/rpc_error.h"

namespace qv::gate {

// The journal store with its counts; the journal itself is opened and read
// only by the jobs that use it.
Result<Journal> journal_with_data(const methods::Engine& engine, const std::string& root,
                                  const std::vector<std::string>& extra);
Result<Journal> journal(const methods::Engine& engine, const std::string& root);

// The trial floor of the project's runs and the extra fingerprints, read
// afresh from the ledgers; none when it cannot be read.
std::optional<std::uint64_t> trial_floor(const std::string& root, const std::vector<std::string>& extra);

}  // namespace qv::gate
