// The audit configuration an engine may pass in the environment, taken out
// of the process's own environment block so that user code never sees it.
#pragma once

#include <optional>

#include "qv-py/protocol/audit/env_config.h"

namespace qv::worker {

// Parses the first QUORVEL_AUDIT entry of the environment block, then removes
// every such entry from the block and overwrites its bytes with zeros. Call
// it before any other thread exists.
std::optional<audit::EnvConfig> take_audit_env();

}  // namespace qv::worker
