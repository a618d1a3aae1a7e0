// backtest.run: one strategy file over one data file for each parameter set,
// every set run in a fenced worker, scored, appended to the project journal
// and counted in the dataset's trial ledger, one after another under one
// time budget (1800 s, at most 600 s a run).
//
// The reply holds the stored file and data path, the fingerprints, the costs
// used, the data-quality warnings, the note, why the loop stopped early and
// the run (one set) or the runs (a grid); a set that fails after a recorded
// one ends the loop with an error entry and `stopped` "error".
#pragma once

#include "quorvel-engine/core/method.h"

namespace qv::backtest {

Result<> backtest_run(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::backtest
