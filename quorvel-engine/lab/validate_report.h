// validate.report: grades one recorded run and answers its full validation
// report. A first gated job builds the benchmark and the lab grade; a run
// graded "Robust" then has its look-ahead standing settled; a second gated
// job validates the run, stores its verdict and writes the reply, which is
// kept for the result card of this engine.
#pragma once

#include "quorvel-engine/core/method.h"

namespace qv::lab {

Result<> validate_report(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::lab
