// The concurrency gate and the small helpers that request handlers share.
//
// Heavy work never runs on a request's own thread: `gate::blocking` waits for
// one of the engine's `work_slots` permits or the request's cancellation,
// whichever comes first, then runs the job on the blocking pool. The permit
// travels into the job and is given back the moment the job ends, so a slot
// stays taken exactly as long as its job runs, even when the request that
// started it was cancelled and has answered already. A grid's scoring takes
// the engine's `score_slots` the same way.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv-py/fs/beneath_read.h"
#include "qv-sys/oneshot.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/panic_report.h"
#include "quorvel-engine/core/rpc_error.h"
#include "quorvel-engine/core/trust.h"

namespace qv::gate {

// The job under a permit of `slots` instead of `work_slots`.
template <typename T>
Result<T> blocking(const core::Ctx& ctx, core::Engine& engine, sys::Semaphore& slots, std::function<Result<T>()> job) {
  auto permit = slots.acquire(ctx.cancel);
  if (!permit) return std::unexpected(cancelled());
  sys::Oneshot<Result<T>> done;
  auto held = std::make_shared<std::optional<sys::Semaphore::Permit>>(std::move(*permit));
  bool spawned = engine.blocking->spawn([done, held, job = std::move(job)] {
    Result<T> result = std::unexpected(gate::internal("the job ended without an answer"));
    try {
      result = job();
    } catch (...) {
      result = std::unexpected(gate::internal(panic_report::task_failed(std::current_exception())));
    }
    held->reset();  // the slot is free before anyone hears of the result
    done.set(std::move(result));
  });
  if (!spawned) return std::unexpected(gate::internal("the engine is shutting down"));
  if (auto r = done.wait(ctx.cancel)) return std::move(*r);
  // Cancelled while the job runs: answer now unless the request must settle;
  // the job runs on to its end and its result is dropped.
  if (!ctx.is_settling()) return std::unexpected(cancelled());
  return std::move(*done.wait(sys::CancelToken()));
}

template <typename T>
Result<T> blocking(const core::Ctx& ctx, core::Engine& engine, std::function<Result<T>()> job) {
  return blocking<T>(ctx, engine, engine.work_slots, std::move(job));
}

// Exactly 32 characters of 0-9 and a-f, or "<member> must be 32 lowercase
// hex digits".
Result<void> check_hex32(std::string_view id, std::string_view member);
Result<void> check_run_id(std::string_view run_id);

// Refuses a path whose last name is a secret `.env` file.
Result<void> refuse_env_name(std::string_view path);

// The engine's anchors folder, or the trial_count_unverified refusal.
Result<std::filesystem::path> anchor_or_refuse(const core::Engine& engine);

struct ReadOnce {
  std::string bytes;
  std::string sha256;
};
// One bounded read of a project file, never through a link.
Result<ReadOnce> read_once(const std::string& root, std::string_view path, uint64_t cap);
// read_once in two steps, for a caller that looks at the open file (fstat's
// answer in `meta`) before it decides to read it; the refusals are read_once's.
Result<beneath::Opened> open_once(const std::string& root, std::string_view path, uint64_t cap);
Result<ReadOnce> read_opened(const beneath::Opened& opened, std::string_view path, uint64_t cap);

// The relative path as it is spelled on disk.
Result<std::string> stored_rel(const std::string& root, std::string_view path);

}  // namespace qv::gate

namespace qv::core {

// The slots a strategy run holds: an agent slot for agent callers, and one
// Python slot. Taken without waiting; dropping them gives them back.
struct RunSlots {
  std::optional<sys::Semaphore::Permit> agent;
  sys::Semaphore::Permit python;
};
Result<RunSlots> run_permits(Engine& engine, trust::Caller caller);

}  // namespace qv::core
