// The look-ahead checks of one recorded run, whole: the run replayed once as
// recorded (its returns must match), then the determinism and future-change
// checks as sandboxed check runs, the point-in-time check of its data file,
// the tripwire of the runs and the static review of its code. Answers the
// verdict's rows, or an RpcError when the request itself cannot go on (the
// journal cannot be opened, the runtime is missing, the request was
// cancelled). The caller holds the key's Flight and a Python-run permit.
#pragma once

#include <string>
#include <vector>

#include "quorvel-engine/checks/check_config.h"
#include "quorvel-engine/checks/seed_key.h"
#include "quorvel-engine/checks/verdict_row.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::verdict_wire {

// `fence` is the run permit of the sandbox gate (verdict.checks) or the
// folders the strategy may not read (validate.report); `gate_passed` whether
// the engine's sandbox self-test passed. Progress goes to the request's
// `$/progress`; cancellation is the request's.
Result<std::vector<Row>> run_all(core::Engine& engine, const core::Ctx& ctx, const std::string& root,
                                 const std::string& run_id, const checks::Fence& fence, bool gate_passed,
                                 const CheckConfig& config);

}  // namespace qv::verdict_wire
