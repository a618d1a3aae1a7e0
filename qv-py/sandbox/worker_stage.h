// The worker's sandbox step, run once it has read its request and closed the
// descriptors it inherited, before the code gate and the interpreter.
#pragma once

#include <optional>

#include "qv-py/protocol/worker_request.h"

namespace qv::sandbox {

// With a `sandbox`: confine the process to it and run the self-checks (in a
// probe also the fork, exec and code-map checks). Without one: the light
// box. Gives the status the worker must end with now (0 after a passed
// probe; 67 after printing "qv-py worker: engine sandbox unavailable" and
// the reason), or nothing when the run goes on.
std::optional<int> worker_sandbox_step(const protocol::WorkerRequest& request);

}  // namespace qv::sandbox
