// Confines the calling process for a strategy run. Call it in the worker
// before any thread starts and before the interpreter exists; nothing it sets
// can be lifted afterwards.
#pragma once

#include <expected>
#include <string>

#include "qv-py/sandbox/landlock.h"
#include "qv-py/protocol/worker_request.h"

namespace qv::sandbox {

// In order: no core files; a private mount namespace in which the write roots
// are mounted noexec (skipped where the process may not make one); every
// capability dropped; Landlock (read and execute in the read roots, write in
// the write roots, no TCP); the seccomp filter. Gives the Landlock level in
// force, or what failed. Without Landlock the request is refused when it
// requires Landlock.
std::expected<LandlockLevel, std::string> confine_self(const protocol::SandboxRequest& request);

// The devices a run reads and writes in place; system read roots add the rest.
const std::vector<std::string>& sandbox_devices();

}  // namespace qv::sandbox
