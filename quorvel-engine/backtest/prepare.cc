// backtest.run up to its first set, in the order of its checks: the inputs
// first (nothing touched yet), then the scan-and-load job, the checks on the
// review, the idea hold, the runtime, the pins, the run slots and the
// sandbox permit.
#include <fmt/format.h>

#include <future>

#include "qv-journal/ledger/ledger_line.h"
#include "qv-journal/vault/visible_symbols.h"
#include "qv-sys/same_hex.h"
#include "qv-sys/user_dirs.h"

#include "quorvel-engine/backtest/parameter_sets.h"
#include "quorvel-engine/backtest/prepared.h"
#include "quorvel-engine/project/project_open.h"
#include "quorvel-engine/run/python_run.h"
#include "quorvel-engine/core/run_error.h"

namespace qv::backtest {

namespace {

constexpr std::size_t kMaxPins = 4000;

Result<void> check_pins(const trust::Trust& trust) {
  if (!trust.module_sha256) return {};
  bool ok = trust.module_sha256->size() <= kMaxPins;
  for (const auto& [path, hash] : *trust.module_sha256) ok = ok && !path.empty() && ledger::is_hex64(hash);
  if (!ok)
    return std::unexpected(
        invalid_params(fmt::format("module_sha256: at most {} paths, each to lowercase sha256 hex", kMaxPins)));
  return {};
}

std::uint8_t backend_byte(const sandbox::SandboxBackend& b) {
  return b.kind == sandbox::SandboxBackend::Kind::LandlockOnly ? 1 : 0;
}

std::uint8_t landlock_byte(const std::optional<std::string>& level) {
  if (!level) return 255;
  if (*level == "full") return 0;
  if (*level == "partial") return 1;
  if (*level == "none") return 2;
  return 255;
}

constexpr std::uint64_t kConfirmCells = 2'000'000;

// Whether confirming the slice would take more symbol bars than a confirm
// may: a harness slice counts its own visible part, a first-sight slice the
// file as loaded.
bool confirm_too_large(const HeldBack& held, const Dataset& loaded) {
  auto k = confirm::visible_k_of_cut(held.record.origin == vault::Origin::first_sight ? loaded : held.visible);
  if (!k) return false;
  std::uint64_t cells;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(*k), held.record.n_bars, &cells)) return true;
  return cells > kConfirmCells;
}

constexpr const char* kNotEnabled = "not enabled on this OS in this release";

RpcError sandbox_refused(const std::string& reason) {
  return core::run_error(RunError::engine_sandbox_unavailable(sandbox::refusal(reason)));
}

}  // namespace

bool runtime_inside_refused(const trust::Trust& trust) {
  return trust.runtime_outside_project || trust.caller != trust::Caller::user;
}

std::chrono::nanoseconds Prepared::time_left() const {
  auto spent = std::chrono::steady_clock::now() - start;
  if (spent >= kBudget) return std::chrono::nanoseconds(0);
  return std::min<std::chrono::nanoseconds>(kBudget - spent, kRunLimit);
}

Result<Prepared> prepare(core::Engine& engine, const core::Ctx& ctx, const BacktestParams& params,
                         const trust::Trust& trust) {
  Prepared p;
  p.start = std::chrono::steady_clock::now();
  p.params = &params;
  p.trust = &trust;
  auto project = methods::project_for(engine, trust.root);
  if (!project) return std::unexpected(project.error());
  p.project = std::move(*project);

  auto costs = checked_costs(params.costs);
  if (!costs) return std::unexpected(costs.error());
  p.costs = *costs;
  if (auto ok = check_note(params.note); !ok) return std::unexpected(ok.error());
  if (auto ok = check_py_name(params.file, false); !ok) return std::unexpected(ok.error());
  if (auto ok = check_pins(trust); !ok) return std::unexpected(ok.error());
  if (auto ok = lab::data_name_ok(params.data_path); !ok) return std::unexpected(ok.error());
  auto sets = parameter_sets(params.params, params.grid);
  if (!sets) return std::unexpected(sets.error());
  p.sets = std::move(*sets);
  if (auto anchor = gate::anchor_or_refuse(engine); !anchor) return std::unexpected(anchor.error());

  const std::string root = p.project.root;
  auto input = gate::blocking<ScannedAndLoaded>(
      ctx, engine, [kept = engine.kept_load, root, file = params.file, data_path = params.data_path] {
        return scan_and_load(*kept, root, file, data_path);
      });
  if (!input) return std::unexpected(input.error());
  p.input = std::move(*input);

  if (auto ok = check_py_name(p.input.stored_file, true); !ok) return std::unexpected(ok.error());
  if (trust.expected_sha256 && !sys::same_hex(*trust.expected_sha256, p.input.scan.sha256))
    return std::unexpected(RpcError::with_path(code::source_changed, "source_changed",
                                               fmt::format("{} changed after it was approved", params.file),
                                               params.file));
  if (auto reason = p.input.scan.blocking_reason()) {
    RpcError e{code::sentinel_blocked,
               fmt::format("Sentinel blocks this run of {}: fix the errors it found first", params.file),
               json::Object{{"kind", "sentinel_blocked"}}};
    for (const auto& [k, v] : *reason)
      if (k != "kind") e.data.push_back(k, v);
    return std::unexpected(std::move(e));
  }

  HoldInput hold_input{root,        p.input.stored_data_path, p.input.loaded.sha256, params.idea, trust.caller,
                       p.input.stored_file, p.input.scan.sha256, trust.module_sha256};
  auto hold = gate::blocking<IdeaHold>(ctx, engine, [in = std::move(hold_input)] { return idea_hold(in); });
  if (!hold) return std::unexpected(hold.error());
  p.hold = hold->hold;
  p.held_back = std::move(hold->held);
  p.code = std::move(hold->code);
  if (p.held_back) p.confirm_too_large = confirm_too_large(*p.held_back, p.input.loaded.dataset);

  p.run_data = std::make_shared<const Dataset>(p.held_back ? std::move(p.held_back->visible)
                                                           : std::move(p.input.loaded.dataset));
  if (p.held_back) {
    p.held_back->visible = Dataset{};  // the shared run data holds it now
    p.input.loaded.dataset = Dataset{};
  }
  // For the benchmark of the runs, shared rather than kept beside the run
  // data. A held run's sets see only the visible part: its benchmark reads
  // the file again.
  if (!p.held_back && p.input.stamp)
    engine.kept_load->leave(lab::RunRead{root, params.data_path, *p.input.stamp, p.input.loaded.sha256, p.run_data});
  p.trials = std::make_shared<RequestTrials>(p.run_data);
  // The first to read the prices is the first set's scoring, once its
  // worker has run: a grid's are made meanwhile, under a heavy-work permit
  // as any such job, and never fail (a panel that does not line up is each
  // set's answer). A single set's are made first, as its worker's table is
  // made after them: side by side the two were a large run's peak.
  auto priced = std::make_shared<std::promise<RunPrices>>();
  p.prices = priced->get_future().share();
  auto make_prices = [priced, data = p.run_data] { priced->set_value(run_prices(data->panels())); };
  if (p.sets.size() == 1) {
    auto made = gate::blocking<bool>(ctx, engine, [make_prices]() -> Result<bool> {
      make_prices();
      return true;
    });
    if (!made) return std::unexpected(made.error());
  } else if (!engine.blocking->spawn([make_prices, priced, slots = &engine.work_slots] {
               auto permit = slots->acquire(sys::CancelToken());
               try {
                 make_prices();
               } catch (...) {
                 priced->set_exception(std::current_exception());
               }
             })) {
    return std::unexpected(gate::internal("the engine is shutting down"));
  }
  p.table = std::make_shared<input::TableMemo>();
  // The strategy's table is this load's, as the first run would read it
  // again, and the sets take it without opening the file: the fingerprint
  // they record is of these bytes. A held run's sets read only their
  // visible part.
  // Once the last set has it, the scoring and the recording, where a large
  // request peaks, run without it.
  if (!p.held_back) {
    p.table->seed_read(p.input.stored_data_path, p.input.loaded.sha256, std::move(p.input.loaded.table), p.run_data);
    p.table->let_go_after(p.sets.size());
  }
  // The data's same-data comparisons with the user's other datasets run
  // beside the strategy; the trial's ledger step takes what they found.
  // Where the sets take the memo's table, after the last has handed its
  // file over: their probes and the strategy's table and file were a large
  // run's peak.
  if (auto base = anchor::base_dir()) {
    auto start = [trials = p.trials, pool = engine.blocking, folder = *base / "ledger", sha = p.input.loaded.sha256] {
      trials->start_links(*pool, folder, sha);
    };
    if (!p.held_back && !p.sets.empty() && !input::worker_reads(p.input.stored_data_path))
      p.table->after_last_take = std::move(start);
    else
      start();
  }
  p.input.loaded.table.reset();

  auto rt = methods::engine_python(engine, ctx.cancel);
  if (!rt) return std::unexpected(rt.error());
  p.runtime = std::move(*rt);
  auto inside = methods::runtime_inside(root, p.runtime.home, p.runtime.site_dirs);
  if (inside && runtime_inside_refused(trust)) return std::unexpected(methods::runtime_in_project(*inside));
  if (trust.runtime_outside_project)
    if (auto refused = methods::pyc_magic_refusal(p.runtime)) return std::unexpected(*refused);

  if (trust.module_sha256) p.pins = *trust.module_sha256;
  p.pins.insert_or_assign(p.input.stored_file, p.input.scan.sha256);
  if (!inside && trust.module_sha256) {
    json::Object kept;
    for (const auto& [path, hash] : *trust.module_sha256) kept.push_back(path, hash);
    p.pins_for_keeping = std::move(kept);
  }
  if (p.pins_for_keeping) {
    auto kept = gate::blocking<std::optional<fwd_blobs::Kept>>(
        ctx, engine, [root, file = p.input.stored_file, sha = p.input.scan.sha256, pins = trust.module_sha256] {
          return Result<std::optional<fwd_blobs::Kept>>(fwd_blobs::keep(root, file, sha, pins));
        });
    if (!kept) return std::unexpected(kept.error());
    p.kept = std::move(*kept);
  }

  auto slots = core::run_permits(engine, trust.caller);
  if (!slots) return std::unexpected(slots.error());
  p.slots = std::move(*slots);

  // Strategy code nobody reviewed line by line runs only inside the engine
  // sandbox: a permit that would let it run unboxed is refused.
  if (params.no_ask != std::optional<bool>(false)) return std::unexpected(sandbox_refused(kNotEnabled));
  auto permit = sandbox_gate::permit(engine, false, ctx.cancel);
  if (!permit) return std::unexpected(permit.error());
  if (!permit->permit.backend) {
    auto status = sandbox_gate::status(engine, ctx.cancel);
    if (!status) return std::unexpected(status.error());
    return std::unexpected(sandbox_refused(status->reason.value_or("the sandbox self-test did not pass")));
  }
  auto status = sandbox_gate::status(engine, ctx.cancel);
  if (!status) return std::unexpected(status.error());
  p.sandbox = SandboxBytes{backend_byte(*permit->permit.backend), landlock_byte(status->landlock)};
  p.permit = std::move(*permit);

  p.fingerprint = "sha256:" + p.input.loaded.sha256;
  return p;
}

}  // namespace qv::backtest
