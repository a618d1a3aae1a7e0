// The recording of a scored set: the journal line with its returns file,
// then the trial in the dataset's ledger, then the card numbers, then the
// run object. From the commit flag on, cancellation no longer stops it.
#include <fmt/format.h>

#include "qv-journal/journal/data_holds.h"
#include "qv-journal/journal/journal_wire.h"
#include "qv-journal/vault/visible_symbols.h"
#include "qv-replies/trial_counts.h"
#include "quorvel-engine/backtest/held_plan.h"
#include "quorvel-engine/backtest/set_run.h"
#include "quorvel-engine/checks/keep_refused.h"
#include "quorvel-engine/confirm/vault_refusal.h"
#include "quorvel-engine/methods/journal_open.h"
#include "quorvel-engine/project/project_open.h"

namespace qv::backtest {

namespace {

pyjson::Object recorded_params(const Prepared& prep, const json::Object& set, const Ran& ran,
                               const std::optional<PlacedFacts>& placed) {
  pyjson::Object out;
  for (const auto& [name, value] : set) out.emplace_back(name, to_pyjson(value));
  out.emplace_back("_lab_commission_bps", pyjson::PyJson::number(prep.costs.commission_bps));
  out.emplace_back("_lab_slippage_bps", pyjson::PyJson::number(prep.costs.slippage_bps));
  out.emplace_back("_lab_borrow_bps", pyjson::PyJson::number(prep.costs.borrow_bps));
  out.emplace_back("_lab_entry", pyjson::PyJson::str(prep.params->entry));
  out.emplace_back("_lab_fill", pyjson::PyJson::str(ran.fill));
  for (auto& pair : lab::data_hold_params(lab::DataHolds{ran.dead_held, ran.survivors_only}))
    out.push_back(std::move(pair));
  if (placed) {
    if (prep.params->idea) out.emplace_back("_lab_idea_id", pyjson::PyJson::str(*prep.params->idea));
    out.emplace_back("_lab_held_back", pyjson::PyJson::boolean(true));
    out.emplace_back("_lab_code_id", pyjson::PyJson::str(placed->code_id));
    // The seed of every set came from the code without its params.
    out.emplace_back("_lab_seed_rule", pyjson::PyJson::from(2));
  }
  return out;
}

// How long a confirmation of this slice and code may take, from the
// shortest placed run seen.
Result<json::Object> confirm_plan(methods::Engine& engine, const Prepared& prep, const PlacedFacts& placed) {
  const vault::SliceRecord& slice = prep.held_back->record;
  const auto took = engine.job_times.record(slice.slice_id, placed.code_id, placed.took);
  auto symbols = confirm::visible_k_of_cut(prep.data());
  if (!symbols) return std::unexpected(vault::to_rpc(symbols.error()));
  const std::uint64_t visible = slice.n_bars > slice.tail_bars ? slice.n_bars - slice.tail_bars : 0;
  const step_runner::Plan plan =
      step_runner::plan_grown(std::chrono::duration<double>(took).count(), visible, slice.tail_bars,
                              step_runner::Growth{1.0, *symbols, slice.n_bars});
  return json::Object{{"step", json::Value(static_cast<unsigned long long>(plan.step))},
                      {"reply_after_s", json::Value(static_cast<unsigned long long>(plan.reply_after_s))}};
}

// A placed run is always fenced: its ledger line names the fence it ran in,
// at the landlock level this machine's sandbox reports.
SandboxBytes placed_sandbox(const PlacedFacts& placed, const SandboxBytes& request) {
  const std::uint8_t backend = placed.fence == "bwrap" ? 0 : placed.fence == "landlock" ? 1 : 2;
  return backend == 2 ? SandboxBytes{} : SandboxBytes{backend, request.landlock};
}

// What a run the sandbox refused says of it.
std::string refused_warning(const checks::Refused& refused, bool kept) {
  std::string kinds;
  for (const auto& label : refused.labels) kinds += (kinds.empty() ? "" : "; ") + label;
  return fmt::format("The sandbox refused what this strategy tried ({}), so no run of this code can be Robust{}. "
                     "Remove the calls that reach past the data the strategy is given, then run it again.",
                     kinds, kept ? "" : " (the journal could not keep the refusal; the next run of it sees it again)");
}

RpcError project_changed(const std::string& root) {
  return RpcError::with_path(code::project_state, "project_changed",
                             "the project changed during the run; start it again", root);
}

// What the reply says of a step that failed after the run was recorded.
std::string recorded_but(std::string_view step, const RpcError& e) {
  return fmt::format("The run was recorded, but {} failed: {}", step, e.message);
}

}  // namespace

Result<json::Object> record_run(methods::Engine& engine, const rpc::Ctx& ctx, const Prepared& prep,
                                const json::Object& set, Ran ran, const std::optional<PlacedFacts>& placed,
                                const std::optional<checks::Refused>& refused) {
  const std::string& root = prep.project.root;
  pyjson::Object params = recorded_params(prep, set, ran, placed);
  auto journal = gate::journal_with_data(engine, root, {prep.fingerprint});
  if (!journal) return std::unexpected(journal.error());
  auto open = methods::current_project(engine);
  if (!open || std::filesystem::path(open->root) != std::filesystem::path(root))
    return std::unexpected(project_changed(root));

  ctx.set_settling(true);
  NewRun run{.ts = std::nullopt,
             .params = std::move(params),
             .data_fingerprint = prep.fingerprint,
             .code = prep.input.scan.text,
             .file = prep.input.stored_file,
             .structure_hash = prep.input.scan.report.structure_hash,
             .periods_per_year = ran.periods_per_year,
             .returns = std::move(ran.returns)};
  const Journal& opened = *journal;
  auto appended = blocking_commit<Appended>(ctx, engine, [&opened, &run] { return journal_job(opened, run); });
  if (!appended) return std::unexpected(appended.error());

  std::vector<std::string> warnings = std::move(ran.warnings);
  if (refused) {
    const std::string& run_id = appended->entry.run_id;
    auto kept = blocking_commit<bool>(ctx, engine, [&opened, &run_id, &refused]() -> Result<bool> {
      return checks::keep_refused(opened, run_id, "run", *refused);
    });
    warnings.push_back(refused_warning(*refused, kept && *kept));
  }
  LedgerInput ledger{.code_id = code_identity::code_id(prep.pins, prep.params->entry, set, prep.params->grid),
                     .root = root,
                     .data_sha256 = prep.input.loaded.sha256,
                     .trial_key = appended->trial_key,
                     .idea = prep.params->idea,
                     .pins = prep.pins_for_keeping,
                     .trials = prep.trials.get(),
                     .sandbox = placed ? placed_sandbox(*placed, prep.sandbox) : prep.sandbox,
                     .market = prep.params->market,
                     .entry = prep.params->entry,
                     .params = set,
                     .grid = prep.params->grid};
  auto answer = blocking_commit<LedgerAnswer>(ctx, engine, [&ledger]() -> Result<LedgerAnswer> { return ledger_job(ledger); });
  if (!answer) {
    // The job did not finish, so its trial may be missing: count a gap.
    warnings.push_back(recorded_but("its trial ledger step", answer.error()));
    answer = ledger_missed(root);
  }

  // The floor was taken before this trial reached its ledger: read it again,
  // so that the count shown includes the trial this request just added.
  std::uint64_t trials = appended->trials;
  if (answer->status == "recorded")
    if (auto floor = gate::trial_floor(root, {prep.fingerprint})) trials = std::max(trials, *floor);

  engine.card_stats.record(root, appended->entry.run_id,
                           card::CardStats{ran.cagr, ran.sharpe, ran.max_drawdown, ran.n_closed_trades});

  json::Value metrics;
  json::Value entry = wire::to_json(appended->entry);
  if (const json::Value* m = entry.find("metrics"))
    metrics = *m;
  else
    warnings.push_back("The run was recorded, but its journal metrics could not be shown.");

  json::Array warning_list(warnings.begin(), warnings.end());
  json::Object out{
      {"run_id", appended->entry.run_id},
      {"run_no", json::Value(static_cast<unsigned long long>(appended->run_no))},
      {"trial_no", json::Value(static_cast<unsigned long long>(appended->trial_no))},
      {"this_call_added", json::Value(static_cast<unsigned long long>(appended->new_trial ? 1 : 0))},
      {"duplicate_of", appended->duplicate_of ? json::Value(*appended->duplicate_of) : json::Value()},
      replies::RecordedRun{trials}.to_json(),
      {"params", set},
      {"metrics", std::move(metrics)},
      {"stats", ran.metrics},
      {"warnings", std::move(warning_list)},
      {"periods_per_year", std::isfinite(ran.periods_per_year) ? json::Value(ran.periods_per_year) : json::Value()},
      {"n_obs", json::Value(static_cast<unsigned long long>(appended->entry.n_obs))},
      {"fill", ran.fill},
      {"ledger", answer->status},
      {"ledger_gap", json::Value(static_cast<unsigned long long>(answer->gap))},
  };
  if (prep.hold == Hold::seen_whole) out.push_back("held_back", false);
  if (placed) {
    out.push_back("held_back", true);
    out.push_back("tail_bars", json::Value(static_cast<unsigned long long>(prep.held_back->record.tail_bars)));
    if (prep.confirm_too_large) out.push_back("confirm_too_large", true);
    if (prep.params->idea) {
      auto plan = confirm_plan(engine, prep, *placed);
      if (!plan) return std::unexpected(plan.error());
      out.push_back("confirm_plan", std::move(*plan));
    }
  }
  return out;
}

}  // namespace qv::backtest
