// gate::journal — the open project's journal, as every journal request
// opens it: refused without the per-user anchors folder, since without it
// the engine cannot tell whether the journal was cut.
#pragma once

#include <string>

#include "qv-journal/journal/journal.h"
#include "quorvel-engine/methods/engine.h"
#include "quorvel-engine/rpc/rpc_error.h"

namespace qv::gate {

// Builds the store only; nothing is opened or created until a job reads it.
// The trial floor and ledger total stay 0: the trial ledgers' counting is
// not part of this engine yet.
Result<Journal> journal(const methods::Engine& engine, const std::string& root);

}  // namespace qv::gate
