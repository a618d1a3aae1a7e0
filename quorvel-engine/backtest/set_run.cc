#include "quorvel-engine/backtest/set_run.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "qv-py/run/parent/run_strategy.h"
#include "quorvel-engine/backtest/held_plan.h"
#include "quorvel-engine/backtest/placed_run.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/core/run_error.h"

namespace qv::backtest {

namespace {

SetRun plain_set(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep, const json::Object& set,
                 const parent::Progress& progress, sys::Semaphore& workers) {
  // Cancelled before its turn: the answer of a worker run cancelled at its start.
  auto turn = workers.acquire(ctx.cancel);
  if (!turn) return {std::unexpected(core::run_error(RunError::cancelled())), std::nullopt};
  parent::RunSpec spec;
  spec.root = prep.project.root;
  spec.file = prep.input.stored_file;
  spec.entry = prep.params->entry;
  spec.data_path = prep.input.stored_data_path;
  spec.cache_dir = prep.project.cache_dir;
  spec.params = set;
  spec.module_sha256 = prep.trust->module_sha256;
  spec.approved_sha256 = prep.input.scan.sha256;
  spec.data_sha256 = prep.input.loaded.sha256;
  spec.timeout = prep.time_left();
  spec.preview_rows = 0;
  spec.input = protocol::InputKind::pandas;
  spec.table_memo = prep.table;
  spec.warm = engine.warm;

  auto audited = parent::run_strategy_audited(prep.permit->permit.backend, std::nullopt, progress, engine.worker,
                                              prep.runtime, spec, ctx.cancel);
  turn.reset();
  auto& out = audited.result;
  if (!out) return {std::unexpected(core::run_error(out.error())), std::nullopt};
  auto refused = checks::refused_of(audited.channel ? std::move(*audited.channel).finish() : AuditReport{});

  // A lone set's scoring waits for the same-data work to let go of its
  // stacked rows and probes: side by side they were a large run's peak, and
  // its recording waits for that work anyway.
  if (prep.sets.size() == 1) prep.trials->links_idle();
  auto ran = gate::blocking<Ran>(ctx, engine, engine.score_slots,
                                 [path = out->weights_path, data = prep.run_data, prices = prep.prices,
                                  costs = prep.costs] { return run_one(path, *data, prices.get(), costs); });
  if (!ran) {
    // Cancelled before the job could read (and remove) the weights file.
    std::error_code ignored;
    std::filesystem::remove(out->weights_path, ignored);
    return {std::unexpected(ran.error()), std::nullopt};
  }
  return {SetRun::Scored{std::move(*ran), std::nullopt, std::move(refused)}, std::nullopt};
}

RpcError placed_error(const step_runner::PlacedError& e, const std::string& file) {
  using K = step_runner::PlacedError::Kind;
  switch (e.kind) {
    case K::SandboxUnavailable:
      return vault::refusal(code::confirm_unscorable, "sandbox_unavailable",
                            "the sandbox could not start on this computer, so this run cannot keep the confirm rows "
                            "apart");
    case K::Cancelled: return cancelled();
    // The same kind as a plain set past its time, so the caller gets the same fix.
    case K::TimedOut:
      return RpcError::make(code::python_timeout, "timeout",
                            "user code did not finish within its time limit; the worker was killed");
    case K::SourceChanged:
      return RpcError::with_path(code::source_changed, "source_changed",
                                 fmt::format("{} changed after it was approved", file), file);
    case K::Failed: break;
  }
  return failed(e.text);
}

// The worker of a held set sees only the visible rows, so its stage texts
// and heartbeat tell nothing of the held-back ones.
SetRun placed_set(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep, const json::Object& set,
                  const parent::Progress& progress, sys::Semaphore& workers) {
  const HeldBack& held = *prep.held_back;
  auto code_id = code_identity::code_id(prep.pins, prep.params->entry, set, std::nullopt);
  if (!code_id) return {std::unexpected(failed(code_id.error())), std::nullopt};
  auto seed = step_runner::held_seed(true, held.record.slice_id, prep.params->entry, set, prep.pins);
  if (!seed) return {std::unexpected(failed(seed.error())), std::nullopt};
  // prepare() refuses a request without a sandbox backend.
  const step_runner::PlacedSpec spec{engine.worker,      prep.runtime, *prep.permit->permit.backend, *prep.code,
                                     prep.params->entry, set,          prep.trust->module_sha256,    *seed,
                                     engine.warm};
  // Cancelled before its turn: the row was reached, as a placed run
  // cancelled at its start would answer.
  auto turn = workers.acquire(ctx.cancel);
  if (!turn) return {std::unexpected(cancelled()), SetRun::Row{}};
  auto placed =
      step_runner::placed_run(held.vault, prep.time_left(), *held.visible_bytes, spec, ctx.cancel, progress);
  turn.reset();
  if (!placed) return {std::unexpected(placed_error(placed.error(), prep.input.stored_file)), SetRun::Row{}};
  const SetRun::Row row{placed->took};

  auto ran = gate::blocking<Ran>(
      ctx, engine, engine.score_slots,
      [w = std::make_shared<const weights::Weights>(std::move(placed->weights)), data = prep.run_data,
       prices = prep.prices, costs = prep.costs] { return run_weights(*w, *data, prices.get(), costs); });
  if (!ran) return {std::unexpected(ran.error()), row};
  return {SetRun::Scored{std::move(*ran), PlacedFacts{std::move(*code_id), placed->took, std::move(placed->fence)},
                         std::move(placed->refused)},
          row};
}

}  // namespace

SetRun run_set(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep, const json::Object& set,
               const parent::Progress& progress, sys::Semaphore& workers) {
  if (prep.hold == Hold::held && prep.held_back && prep.code)
    return placed_set(engine, ctx, prep, set, progress, workers);
  return plain_set(engine, ctx, prep, set, progress, workers);
}

}  // namespace qv::backtest
