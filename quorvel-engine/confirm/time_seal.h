// time_seal::shot_seal — the seal of a confirm shot: the caller's seal with
// the worker's sandbox state added to its breaks.
#pragma once

#include <string>
#include <vector>

#include "quorvel-engine/confirm/seal.h"

namespace qv::time_seal {

// Adds "worker_not_sandboxed" after the given breaks when the worker ran
// outside the sandbox, then seals as `vault::seal_with` does.
vault::Seal shot_seal(trust::Caller caller, std::vector<std::string> breaks, bool sandboxed);

}  // namespace qv::time_seal
