// export.generate: a strategy description (`ir`) exported as source code into
// the open project's `exports` folder, or the refusal of a recorded run
// (`run_id`), which is always Python code. The generation and the file work
// run as one job through the concurrency gate.
#pragma once

#include "quorvel-engine/core/method.h"

namespace qv::exports {

Result<> export_generate(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::exports
