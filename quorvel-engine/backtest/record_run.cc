// The recording of scored sets: first the journal's trials on the data that
// no ledger counts, then, in set order, their journal lines with their
// returns files (and what the sandbox refused a run), then their trials in
// the dataset's ledger, then the card numbers, then the run objects. From
// the commit flag on, cancellation no longer stops it.
#include <fmt/format.h>

#include "qv-journal/journal/data_holds.h"
#include "qv-journal/journal/journal_wire.h"
#include "qv-journal/vault/visible_symbols.h"
#include "qv-replies/trial_counts.h"
#include "quorvel-engine/backtest/held_plan.h"
#include "quorvel-engine/backtest/set_run.h"
#include "quorvel-engine/run/keep_refused.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/core/journal_open.h"
#include "quorvel-engine/core/journal_error.h"
#include "quorvel-engine/core/gate.h"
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
Result<json::Object> confirm_plan(core::Engine& engine, const Prepared& prep, const PlacedFacts& placed) {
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

// The ledger step's input for a set, its trial key none until its journal
// line is written.
LedgerInput ledger_input(const Prepared& prep, const ScoredSet& s) {
  return LedgerInput{.code_id = code_identity::code_id(prep.pins, prep.params->entry, *s.set, prep.params->grid),
                     .root = prep.project.root,
                     .data_sha256 = prep.input.loaded.sha256,
                     .trial_key = {},
                     .idea = prep.params->idea,
                     .pins = prep.pins_for_keeping,
                     .trials = prep.trials.get(),
                     .sandbox = s.placed ? placed_sandbox(*s.placed, prep.sandbox) : prep.sandbox,
                     .market = prep.params->market,
                     .entry = prep.params->entry,
                     .params = *s.set,
                     .grid = prep.params->grid,
                     .from_journal = false};
}

// The sets written together, as one append after another would write them:
// their journal lines in one write (the floor moving by each trial first
// when `follows`), then the record of what the sandbox refused the last of
// them, when it did, then their trials in one write, all under one permit;
// then their run objects.
Recorded write_sets(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep, std::span<ScoredSet> sets,
                    std::vector<LedgerInput> ledgers, const Journal& journal, bool follows) {
  Recorded out;
  const std::string& root = prep.project.root;
  std::vector<NewRun> runs;
  runs.reserve(sets.size());
  for (ScoredSet& s : sets)
    runs.push_back(NewRun{.ts = std::nullopt,
                          .params = recorded_params(prep, *s.set, s.ran, s.placed),
                          .data_fingerprint = prep.fingerprint,
                          .code = prep.input.scan.text,
                          .file = prep.input.stored_file,
                          .structure_hash = prep.input.scan.report.structure_hash,
                          .periods_per_year = s.ran.periods_per_year,
                          .returns = std::move(s.ran.returns)});

  struct Committed {
    AppendedAll appended;
    std::optional<bool> refusal_kept;  // of the last set, when the sandbox refused it
    std::vector<LedgerAnswer> answers;
    std::optional<RpcError> missed;  // the ledger step that did not finish
  };
  auto committed = blocking_commit<Committed>(ctx, engine, [&]() -> Result<Committed> {
    Committed c;
    c.appended = journal.append_all(runs, std::string("lab"), follows);
    const std::size_t written = c.appended.appended.size();
    if (written == 0) return c;
    if (const auto& refused = sets[written - 1].refused) {
      c.refusal_kept = checks::keep_refused(journal, c.appended.appended[written - 1].entry.run_id, "run", *refused);
    }
    ledgers.resize(written);
    for (std::size_t i = 0; i < written; ++i) ledgers[i].trial_key = c.appended.appended[i].trial_key;
    try {
      c.answers = ledger_jobs(ledgers);
    } catch (...) {
      c.missed = gate::internal(panic_report::task_failed(std::current_exception()));
    }
    return c;
  });
  if (!committed) {
    out.error = std::move(committed.error());
    return out;
  }
  const std::vector<Appended>& appended = committed->appended.appended;
  for (std::size_t i = 0; i < appended.size(); ++i) {
    ScoredSet& s = sets[i];
    const Appended& a = appended[i];
    std::vector<std::string> warnings = std::move(s.ran.warnings);
    if (s.refused) warnings.push_back(refused_warning(*s.refused, committed->refusal_kept.value_or(false)));
    LedgerAnswer answer;
    if (committed->missed) {
      // The job did not finish, so its trial may be missing: count a gap.
      warnings.push_back(recorded_but("its trial ledger step", *committed->missed));
      answer = ledger_missed(root);
    } else {
      answer = std::move(committed->answers[i]);
    }
    // The count shown includes the trial this set just added.
    std::uint64_t trials = a.trials;
    if (answer.status == "recorded" && answer.floor) trials = std::max(trials, *answer.floor);

    engine.card_stats.record(root, a.entry.run_id,
                             card::CardStats{s.ran.cagr, s.ran.sharpe, s.ran.max_drawdown, s.ran.n_closed_trades});

    json::Value metrics;
    json::Value entry = wire::to_json(a.entry);
    if (const json::Value* m = entry.find("metrics"))
      metrics = *m;
    else
      warnings.push_back("The run was recorded, but its journal metrics could not be shown.");

    json::Array warning_list(warnings.begin(), warnings.end());
    const replies::RecordedRun recorded{a.run_no, a.trial_no, a.new_trial ? 1u : 0u, trials};
    json::Object run{
        {"run_id", a.entry.run_id},
        recorded.run_no_member(),
        recorded.trial_no_member(),
        recorded.this_call_added_member(),
        {"duplicate_of", a.duplicate_of ? json::Value(*a.duplicate_of) : json::Value()},
        recorded.trials_counted_member(),
        {"params", *s.set},
        {"metrics", std::move(metrics)},
        {"stats", s.ran.metrics},
        {"warnings", std::move(warning_list)},
        {"periods_per_year",
         std::isfinite(s.ran.periods_per_year) ? json::Value(s.ran.periods_per_year) : json::Value()},
        {"n_obs", json::Value(static_cast<unsigned long long>(a.entry.n_obs))},
        {"fill", s.ran.fill},
        {"ledger", answer.status},
        {"ledger_gap", json::Value(static_cast<unsigned long long>(answer.gap))},
    };
    if (prep.hold == Hold::seen_whole) run.push_back("held_back", false);
    if (s.placed) {
      run.push_back("held_back", true);
      run.push_back("tail_bars", json::Value(static_cast<unsigned long long>(prep.held_back->record.tail_bars)));
      if (prep.confirm_too_large) run.push_back("confirm_too_large", true);
      if (prep.params->idea) {
        auto plan = confirm_plan(engine, prep, *s.placed);
        if (!plan) {
          out.error = std::move(plan.error());
          return out;
        }
        run.push_back("confirm_plan", std::move(*plan));
      }
    }
    out.runs.push_back(std::move(run));
    out.trials_counted = trials;
  }
  if (committed->appended.error) out.error = gate::journal_error(*committed->appended.error);
  return out;
}

// The trials of this project's journal on the request's data that no ledger
// counts (a kill between a run's journal line and its ledger line) go in the
// dataset's ledger before the request's own, so that every count from this
// recording on holds them. Not while those ledgers show damage: their
// anchors then count lines they lost, which a line put back would count
// twice. Upkeep: its failure leaves them for the next one.
void restore_journal_trials(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep,
                            const std::filesystem::path& anchors) {
  const std::string& root = prep.project.root;
  auto floor = floor_before(*prep.trials, root, prep.fingerprint, prep.input.loaded.sha256, anchors);
  if (!floor || !floor->keys || floor->damaged) return;
  auto journal = gate::journal_to_append(engine, root, floor->trials, floor->keys);
  if (!journal) return;
  // Uncancelled, as a recording's own ledger step: the job reads what this
  // frame holds until it ends.
  (void)blocking_commit<bool>(ctx, engine, [&]() -> Result<bool> {
    auto beyond = journal->trials_beyond(prep.fingerprint, *floor->keys);
    if (!beyond) return std::unexpected(gate::journal_error(beyond.error()));
    std::vector<LedgerInput> inputs;
    for (DataTrial& t : *beyond) {
      LedgerInput& in = inputs.emplace_back();
      in.code_id = std::move(t.code_hash);
      in.root = root;
      in.data_sha256 = prep.input.loaded.sha256;
      in.trial_key = std::move(t.trial_key);
      in.trials = prep.trials.get();
      in.market = prep.params->market;
      in.from_journal = true;
    }
    ledger_journal_trials(inputs);
    return true;
  });
}

}  // namespace

bool ends_write(const Prepared& prep, const ScoredSet& set) {
  return set.refused.has_value() || (prep.held_back && prep.params->idea);
}

Recorded record_runs(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep, std::vector<ScoredSet> sets) {
  Recorded out;
  const std::string& root = prep.project.root;
  if (auto anchors = gate::anchor_or_refuse(engine)) restore_journal_trials(engine, ctx, prep, *anchors);
  for (std::size_t at = 0; at < sets.size();) {
    std::size_t end = at;
    while (end < sets.size() && !ends_write(prep, sets[end])) ++end;
    if (end < sets.size()) ++end;
    // The floor the journal's counts stand on: the request's, kept current
    // by its own recordings (counted again whenever anything else changed).
    auto anchors = gate::anchor_or_refuse(engine);
    if (!anchors) {
      out.error = std::move(anchors.error());
      return out;
    }
    auto floor = floor_before(*prep.trials, root, prep.fingerprint, prep.input.loaded.sha256, *anchors);
    if (!floor) {
      out.error = std::move(floor.error());
      return out;
    }
    auto journal = gate::journal_to_append(engine, root, floor->trials, floor->keys);
    if (!journal) {
      out.error = std::move(journal.error());
      return out;
    }
    auto open = methods::current_project(engine);
    if (!open || std::filesystem::path(open->root) != std::filesystem::path(root)) {
      out.error = project_changed(root);
      return out;
    }
    // Sets go together only when their trials move the floor by their keys
    // alone: each journal line is then written as it would be after the
    // trials before it; any other set goes alone.
    std::vector<LedgerInput> inputs;
    for (std::size_t i = at; i < end; ++i) inputs.push_back(ledger_input(prep, sets[i]));
    const bool follows = inputs.size() > 1 && floor_follows(*prep.trials, inputs);
    if (!follows) {
      end = at + 1;
      inputs.resize(1);
    }

    ctx.set_settling(true);
    Recorded written =
        write_sets(engine, ctx, prep, std::span(sets).subspan(at, end - at), std::move(inputs), *journal, follows);
    for (auto& run : written.runs) out.runs.push_back(std::move(run));
    if (written.trials_counted) out.trials_counted = written.trials_counted;
    if (written.error) {
      out.error = std::move(written.error);
      return out;
    }
    at = end;
  }
  return out;
}

}  // namespace qv::backtest
