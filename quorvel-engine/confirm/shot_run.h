// Running a spent shot: in a task of its own the strategy is rerun over the
// held-back tail one step at a time, each rerun placed in the vault and
// fenced and seeing only the data up to its step; the steps are graded, the
// answer is held back to the shot's reply time, and the shot's graded line
// and confirm row are written. A shot's only outputs are those two lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "qv-sys/blocking_pool.h"
#include "qv-sys/cancel.h"
#include "quorvel-engine/confirm/shot_task.h"
#include "quorvel-engine/confirm/spent_shot.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/trust.h"

namespace qv::confirm {

// The bar indices of the steps: the last visible bar, then every `step`
// bars (0 read as 1) while a bar follows; never the data's last bar.
std::vector<std::size_t> step_positions(std::size_t visible_bars, std::size_t bars, std::uint64_t step);

// The time kept free before the reply deadline for grading: 7 us a
// symbol-bar for panels, plus a twelfth of one run (at most 5 s), never
// more than one run.
std::chrono::nanoseconds grading_reserve(std::chrono::nanoseconds estimate, std::size_t visible_symbols,
                                         std::uint64_t size_bars);

struct ShotStart {
  std::shared_ptr<const SpentShot> shot;
  std::uint64_t reply_ns = 0;
  trust::Caller caller = trust::Caller::user;
  bool early_reply = false;  // a first-sight shot may answer once graded
};

// The shot task, on the calling thread: runs, grades, waits for the reply
// time and writes; returns when the run has ended.
void run_shot(sys::BlockingPool& pool, const sys::CancelToken& cancel, const ShotStart& start,
              std::unique_ptr<shot_task::ShotGuard> guard);

}  // namespace qv::confirm

namespace qv::shot {

// Starts the shot task on the engine's shot tracker, so that shutdown
// cancels it and waits for it; returns at once.
void run_spent_shot(core::Engine& engine, confirm::ShotStart start, std::unique_ptr<shot_task::ShotGuard> guard);

}  // namespace qv::shot
