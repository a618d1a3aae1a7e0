/*
 * Checks one recorded run and turns what happened into verdict rows. check_rows passes through
 * stages that may each end it: the plan from the journal, the scan of the strategy file, the data
 * found by digest and prepared, the code copy, the replay, the checks, and last a fresh digest of
 * the data. Errors that end the request travel as the unexpected side of Result, while a check
 * that could not be done becomes rows through early_rows or Stopped. run_all opens the journal,
 * calls check_rows, then records a refusal, and the failed checks when there are rows.
 */
#include "quorvel-engine/checks/run_all.h"

#include <chrono>
#include <filesystem>
#include <limits>

#include "qv-sys/blocking_pool.h"
#include "qv-sys/same_hex.h"
#include "qv-sys/sha256.h"
#include "quorvel-engine/backtest/tail_rows.h"
#include "quorvel-engine/checks/check_inputs.h"
#include "quorvel-engine/checks/check_report.h"
#include "quorvel-engine/checks/check_run.h"
#include "quorvel-engine/checks/seeds_ahead.h"

#include "quorvel-engine/checks/failed_checks.h"
#include "quorvel-engine/checks/hash_seeds.h"
#include "quorvel-engine/run/keep_refused.h"
#include "quorvel-engine/checks/pit_row.h"
#include "quorvel-engine/checks/prepare_reason.h"
#include "quorvel-engine/run/project_code.h"
#include "quorvel-engine/checks/run_checks.h"
#include "quorvel-engine/checks/same_returns.h"
#include "quorvel-engine/run/scan_file.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/journal_open.h"
#include "quorvel-engine/run/python_run.h"

namespace qv::verdict_wire {

namespace {

using checks::Clock;
using checks::NotVerified;
using K = NotVerified::Kind;

std::chrono::nanoseconds since(Clock::time_point start) { return Clock::now() - start; }

// The rows of a check that stopped with a reason, beside the rows known so
// far: until the replay has ended, its tripwire is that of an empty audit.
struct Stopped {
  bool tolerant = false;
  Row pit;
  Row tripwire = Row::from_audit(AuditReport{});

  // The reason goes in as the determinism outcome of a fresh report, the same place run_checks
  // puts the reason it stopped with.
  std::vector<Row> rows(NotVerified reason) const {
    checks::CheckReport report;
    report.determinism = std::move(reason);
    return assemble(report, tolerant, pit, tripwire);
  }
};

// The rows of the checks; what any of their runs was refused goes to
// `refused`, the replay's first.
Result<std::vector<Row>> check_rows(core::Engine& engine, const core::Ctx& ctx, const std::string& root,
                                    const std::string& run_id, const checks::Fence& fence, bool gate_passed,
                                    const CheckConfig& config, const std::shared_ptr<const Journal>& store,
                                    std::optional<checks::Refused>& refused) {
  // The budget counts from here, so scanning, loading and waiting for a pool thread use it up as
  // well.
  const Clock::time_point start = Clock::now();
  auto planned = gate::blocking<std::variant<Early, checks::Planned>>(
      ctx, engine, [store, run_id] { return checks::plan_of_run(*store, run_id); });
  if (!planned) return std::unexpected(planned.error());
  if (const Early* early = std::get_if<Early>(&*planned)) return early_rows(*early);
  checks::Planned plan = std::get<checks::Planned>(std::move(*planned));

  auto review = gate::blocking<lab::Scanned>(ctx, engine, [root, file = plan.plan.file] { return lab::scan_file(root, file); });
  if (!review) {
    // Only a cancellation goes on as an error. A blocked scan becomes SentinelBlocks, and other
    // scan failures, such as a file that cannot be read, count as changed code.
    if (review.error().code == code::cancelled) return std::unexpected(review.error());
    return early_rows(review.error().code == code::sentinel_blocked ? Early::SentinelBlocks : Early::ChangedCode);
  }
  // Compared before the blocking reason, so a file that no longer matches the plan is reported as
  // changed even if its new content would be blocked too.
  if (!sys::same_hex(review->sha256, plan.plan.code_hash)) return early_rows(Early::ChangedCode);
  if (review->blocking_reason()) return early_rows(Early::SentinelBlocks);

  auto found = gate::blocking<std::optional<checks::FoundData>>(
      ctx, engine, [root, digest = plan.plan.data_hash]() -> Result<std::optional<checks::FoundData>> {
        return checks::find_data_by_digest(root, digest);
      });
  if (!found) return std::unexpected(found.error());
  // A lookup that worked but found nothing is an answer with rows; a lookup that failed ended the
  // request just above.
  if (!*found) return early_rows(Early::ChangedData);
  const std::string data_path = (*found)->path;

  // The bytes are moved into the job, which is why the lambda is mutable; after this only the path
  // of the found file is used.
  auto loaded = gate::blocking<checks::Loaded>(
      ctx, engine,
      [bytes = std::move((*found)->bytes), name = std::filesystem::path(data_path).filename().string(),
       key = plan.trial_key, hash = plan.plan.data_hash, ledger = engine.ledger_dir, whole_file = !plan.plan.held_back,
       cancel = ctx.cancel]() mutable -> Result<checks::Loaded> {
        return checks::load_data(std::move(bytes), name, key, hash, ledger, whole_file, cancel);
      });
  if (!loaded) return std::unexpected(loaded.error());
  // The point-in-time result is known from here on, so stops that go through `stopped` still show
  // it.
  Stopped stopped{config.tolerant, pit_row(loaded->pit)};
  if (!loaded->dataset) return early_rows(Early::Unprepared);
  auto dataset = std::make_shared<const Dataset>(std::move(*loaded->dataset));
  if (!loaded->prepared) return stopped.rows(loaded->prepared.error());

  auto python = methods::engine_python(engine, ctx.cancel);
  if (!python) return std::unexpected(python.error());

  // Two layers: the outer Result fails when the request cannot go on, the inner expected holds a
  // reason that becomes rows.
  auto code = gate::blocking<std::expected<checks::truncate::ProjectCode, NotVerified>>(
      ctx, engine, [root, file = plan.plan.file, hash = plan.plan.code_hash, pins = loaded->pins] {
        return Result<std::expected<checks::truncate::ProjectCode, NotVerified>>(
            checks::truncate::ProjectCode::read(root, file, hash, pins ? &*pins : nullptr));
      });
  if (!code) return std::unexpected(code.error());
  if (!*code) return stopped.rows(code->error());

  // The replay: the recorded run once more, on the data it saw (a held-back
  // run saw only the bars before its tail).
  std::optional<std::size_t> seen;
  if (plan.plan.held_back) {
    seen = checks::seen_bars(plan.returns, loaded->prepared->distinct_times);
    if (!seen) return stopped.rows(NotVerified::of(K::NotComparable));
    const std::int64_t end = loaded->prepared->distinct_times[*seen - 1];
    // The cut below is made at end + 1, which would overflow for the largest 64-bit time.
    if (end == std::numeric_limits<std::int64_t>::max()) return stopped.rows(NotVerified::of(K::NotComparable));
    dataset = std::make_shared<const Dataset>(step_runner::cut_dataset(*dataset, end + 1));
  }
  // arrow_bytes takes the index of the last bar to keep, not a count: with 500 seen bars it is
  // given 499. Without a held-back tail it gets no bound.
  auto whole = loaded->whole ? std::move(*loaded->whole)
                             : loaded->prepared->arrow_bytes(seen ? std::optional<std::size_t>(*seen - 1) : std::nullopt);
  if (!whole) return stopped.rows(checks::prepare_reason(whole.error()));
  checks::determinism::seeds_ahead(engine, config.full_runs);
  // One seed for the replay alone; the full runs get theirs in run_checks.
  auto seed = checks::determinism::take_hash_seeds(engine.warm.get(), 1);
  if (!seed) return stopped.rows(seed.error());
  // The replay works in a folder filled from the copy in memory, not in the project. The same
  // object rechecks the folder after the run and takes in the weights, so it has to live until the
  // replay is over.
  auto folder = checks::truncate::RunFolder::create();
  if (!folder) return stopped.rows(folder.error());
  if (auto f = folder->fill((*code)->files(), *whole); !f) return stopped.rows(f.error());
  const auto remaining = config.budget - since(start);
  if (remaining <= std::chrono::nanoseconds(0)) return stopped.rows(NotVerified::of(K::OutOfTime));
  // With a budget of 600 s, 590 s used and a run limit of 60 s, the replay gets the 10 s left and
  // counts as shortened. A timeout is then reported as OutOfTime, since the budget and not the
  // run's own limit ended it.
  const bool shortened = remaining < config.run_limit;
  const auto limit = shortened ? std::chrono::duration_cast<std::chrono::nanoseconds>(remaining) : config.run_limit;

  const parent::Progress progress = [&ctx](std::string_view step) { ctx.progress(step, std::nullopt); };
  const checks::Runner runner{engine.worker, *python, engine.warm, engine.workers};
  // The job's file list stays empty because the folder was filled above.
  checks::CheckJob replay_job{plan.plan.file, (*code)->code_sha256, {}, start, config.budget, ctx.cancel, progress,
                              checks::Replay{plan.plan.entry, plan.plan.params, loaded->pins,
                                             protocol::InputKind::pandas, fence, runner}};
  const parent::RunSpec spec = checks::check_spec(replay_job, folder->path(), *whole, seed->front(), limit);
  // The replay goes first in the checks' batch, on one of their workers;
  // where the checks stop before it, it runs here after them.
  std::optional<checks::RunOnce> replay_run;  // kept: a placed run's folder holds its weights
  std::filesystem::path replay_weights;
  std::optional<std::string> replay_label;
  using Answer = std::optional<Result<std::vector<Row>>>;  // none: the checks go on
  // Returns nothing when the replayed returns match the recorded ones, else the rows or the error
  // that end the request. It may run on a worker of the checks' batch and writes the surrounding
  // variables; check_rows reads them again only after run_checks has returned.
  auto replay = [&](const parent::Progress& say) -> Answer {
    checks::RunOnce& ran = replay_run.emplace(checks::run_once(fence, say, runner, spec, ctx.cancel));
    // Label and refusal are stored before the first return below, so a replay that stops still
    // shows its tripwire and still has its refusal recorded.
    replay_label = ran.tripwire;
    refused = ran.refused;
    stopped.tripwire = Row::from_tripwire(replay_label);
    // Comes before the run's outcome is looked at, so a failed recheck outranks both the run's
    // error and its weights.
    if (auto r = folder->recheck(); !r) return stopped.rows(r.error());
    if (!ran.result) {
      if (shortened && ran.result.error().kind() == K::RunTimedOut) return stopped.rows(NotVerified::of(K::OutOfTime));
      return stopped.rows(ran.result.error());
    }
    replay_weights = ran.result->output.weights_path;
    // The returns are computed from the folder's copy, while replay_weights keeps the run's own
    // path for the checks to read.
    auto copy = folder->copy_in(replay_weights);
    if (!copy) return stopped.rows(NotVerified::of(K::NotComparable));
    auto returns = gate::blocking<Returns>(ctx, engine, [copy = *copy, dataset, costs = plan.plan.costs] {
      return checks::replay_returns(copy, *dataset, costs);
    });
    if (!returns) {
      if (returns.error().code == code::cancelled) return std::unexpected(returns.error());
      return stopped.rows(NotVerified::of(K::NotComparable));
    }
    if (!same_returns(plan.returns, *returns)) return stopped.rows(NotVerified::of(K::Differs));
    return std::nullopt;
  };
  // The outer optional tells whether the replay has run, the inner one whether it ended the
  // checks. Empty outside means it is still to be done; empty inside means it matched.
  std::optional<Answer> replayed;

  CheckConfig remaining_config = config;
  // The checks count from their own start, so they get what is left: of 600 s with 90 s used, 510
  // s. Once the budget is overrun they get zero, not a negative time.
  remaining_config.budget = std::max(std::chrono::nanoseconds(0), config.budget - since(start));
  auto source = checks::seed_key(fence, gate_passed);
  // Without a seed key no checks run, but the replay does, and a stop it finds is reported ahead
  // of the missing key.
  if (!source) {
    if (Answer stop = replay(progress)) return *stop;
    return stopped.rows(source.error());
  }

  const Clock::time_point checks_start = Clock::now();
  // Holds pointers into code, loaded and source and lambdas that capture locals by reference, so
  // these must stay in place until run_checks returns.
  checks::CheckInput input{
      plan.plan.file,
      plan.plan.entry,
      plan.plan.params,
      protocol::InputKind::pandas,
      loaded->pins,
      &**code,
      &*loaded->prepared,
      *whole,
      [&](const parent::Progress& say) -> std::optional<std::filesystem::path> {
        // Stored before the path is handed back, so the code after run_checks knows the replay was
        // done. No path tells the checks to stop.
        replayed = replay(say);
        if (*replayed) return std::nullopt;
        return replay_weights;
      },
      &*source,
      fence,
      runner,
      ctx.cancel,
      progress,
      [&ctx](std::string_view message, std::uint64_t done, std::uint64_t total) {
        ctx.progress(message, static_cast<double>(done) / static_cast<double>(total), core::Count{done, total});
      },
      seen};
  checks::CheckReport report = checks::run_checks(input, remaining_config, checks_start);
  report.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since(checks_start)).count());
  // Still empty when the checks ended before starting their batch, for instance on fewer than 120
  // bars. A replay that stops replaces whatever the checks reported.
  if (!replayed) replayed = replay(progress);
  if (*replayed) return **replayed;
  // A cancel during the checks leaves a partial report, which must not be turned into rows.
  if (ctx.cancel.cancelled()) return std::unexpected(cancelled());

  // The data file is read again from disk: if it changed while the checks ran, their results are
  // dropped for ChangedData.
  auto digest = gate::blocking<std::string>(ctx, engine, [root, data_path] { return checks::file_digest(root, data_path); });
  if (!digest) {
    if (digest.error().code == code::cancelled) return std::unexpected(digest.error());
    return early_rows(Early::ChangedData);
  }
  if (*digest != plan.plan.data_hash) return early_rows(Early::ChangedData);

  if (!refused) refused = report.refused;
  // A settled label of any run stands before a replay that could not tell.
  const bool replay_told = replay_label && (*replay_label != checks::kNotSealed || !report.tripwire);
  // A replay label of kNotSealed gives way to a label from the checks, and stands if they left
  // none; another replay label wins. Without a replay label the checks' label is used, which may
  // be empty.
  const std::optional<std::string> label = replay_told ? replay_label : report.tripwire;
  return assemble(report, config.tolerant, std::move(stopped.pit), Row::from_tripwire(label));
}

}  // namespace

Result<std::vector<Row>> run_all(core::Engine& engine, const core::Ctx& ctx, const std::string& root,
                                 const std::string& run_id, const checks::Fence& fence, bool gate_passed,
                                 const CheckConfig& config) {
  auto journal = gate::journal(engine, root);
  if (!journal) return std::unexpected(journal.error());
  // Jobs may outlive a cancelled request: they own what they read.
  auto store = std::make_shared<const Journal>(std::move(*journal));
  std::optional<checks::Refused> refused;
  // An error is not returned at once, because a refusal must be recorded first.
  auto rows = check_rows(engine, ctx, root, run_id, fence, gate_passed, config, store, refused);
  // The next check's seeds, their zygotes started while the engine waits.
  checks::determinism::seeds_ahead(engine, config.full_runs);
  // Kept even when the request was cancelled: the refusal happened.
  if (refused)
    (void)sys::run_blocking(*engine.blocking, sys::CancelToken(), [store, run_id, refused = *refused] {
      // Uses a fresh token, since the request's own may already be cancelled.
      return checks::keep_refused(*store, run_id, "checks", refused);
    });
  if (rows)
    if (auto failed = failed_checks(*rows); !failed.empty())
      (void)sys::run_blocking(*engine.blocking, sys::CancelToken(), [store, run_id, failed = std::move(failed)] {
        // Runs only when there are rows; what comes of the write does not alter the rows returned.
        keep_failed(*store, run_id, failed);
        return true;
      });
  return rows;
}

}  // namespace qv::verdict_wire
