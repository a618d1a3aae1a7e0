#include "quorvel-engine/backtest/backtest_run.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "qv-json/writer.h"
#include "qv-replies/trial_counts.h"
#include "qv-sys/blocking_pool.h"
#include "qv-sys/free_memory.h"
#include "qv-sys/in_order.h"
#include "qv-sys/semaphore.h"
#include "quorvel-engine/backtest/data_hints.h"
#include "quorvel-engine/backtest/grid_run.h"
#include "quorvel-engine/backtest/fwd_blobs.h"
#include "quorvel-engine/backtest/set_run.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/core/worker_budget.h"

namespace qv::backtest {

namespace {

// How long the sets that have run wait for the next ones to go with them.
constexpr std::chrono::milliseconds kGather{250};

enum class Stop { none, cancelled, budget, error };

json::Value stop_word(Stop s) {
  switch (s) {
    case Stop::none: return json::Value();
    case Stop::cancelled: return "cancelled";
    case Stop::budget: return "budget";
    case Stop::error: return "error";
  }
  return json::Value();
}

json::Object error_entry(const json::Object& set, const RpcError& e) {
  return json::Object{{"params", set},
                      {"error", json::Object{{"code", json::Value(static_cast<long long>(e.code))},
                                             {"message", e.message},
                                             {"data", e.data}}}};
}

// The error of the first set, which fails the whole request: in a grid it
// names the set, by its number and its parameters.
RpcError of_set(RpcError e, std::size_t i, std::size_t n, const json::Object& set) {
  if (n < 2 || e.kind() == "cancelled") return e;
  e.message = fmt::format("parameter set {} of {} ({}) failed: {}", i + 1, n, json::write(set), e.message);
  e.data.push_back("set", static_cast<unsigned long long>(i + 1));
  e.data.push_back("params", set);
  return e;
}

// The threads that run a request's sets: one a worker of its lease and half
// as many again, which score the weights of the sets whose workers ended
// while the next workers run; one worker is the plain loop. Finished sets may
// run well ahead of the one taken next, so that the recording of those taken
// does not hold the workers back.
sys::Width set_width(std::size_t workers) {
  if (workers <= 1) return {1, 2};
  return {workers + (workers + 1) / 2, 8 * workers};
}

bool has_run_id(const json::Value& entry) { return entry.find("run_id") != nullptr; }

bool ledger_recorded(const json::Value& entry) {
  const json::Value* ledger = entry.is_object() ? entry.find("ledger") : nullptr;
  return ledger && ledger->is_string() && ledger->as_string() == "recorded";
}

void say(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// counted: the trials counted with the last recorded run, none without one.
json::Object reply(const Prepared& prep, json::Array results, std::optional<std::uint64_t> counted, Stop stopped) {
  json::Array warnings(prep.input.quality_warnings.begin(), prep.input.quality_warnings.end());
  json::Object out{
      {"file", prep.input.stored_file},
      {"data_path", prep.input.stored_data_path},
      {"data_fingerprint", prep.fingerprint},
      {"code_sha256", prep.input.scan.sha256},
      {"costs", json::Object{{"commission_bps", prep.costs.commission_bps},
                             {"slippage_bps", prep.costs.slippage_bps},
                             {"borrow_bps", prep.costs.borrow_bps}}},
      {std::string(replies::kTrialsCounted), replies::count_json(counted)},
      {"data_quality", json::Object{{"warnings", std::move(warnings)}}},
      {"note", prep.params->note ? json::Value(*prep.params->note) : json::Value()},
      {"stopped", stop_word(stopped)},
  };
  if (prep.sets.size() == 1 && results.size() == 1 && results[0].is_object() && has_run_id(results[0])) {
    for (auto& [k, v] : results[0].as_object()) out.set(k, std::move(v));
  } else {
    out.push_back("runs", std::move(results));
  }
  return out;
}

}  // namespace

Result<> backtest_run(core::Engine& engine, const core::Ctx& ctx, json::Value raw, const trust::Trust& trust) {
  auto params = core::parse<BacktestParams>(raw);
  if (!params) return std::unexpected(params.error());
  auto prepared = prepare(engine, ctx, *params, trust);
  if (!prepared) return std::unexpected(prepared.error());
  const Prepared& prep = *prepared;
  GridRun grid(prep.sets.size(), prep.hold == Hold::held && prep.code.has_value(), prep.start);

  const std::size_t n = prep.sets.size();
  json::Array results;
  results.reserve(n);
  std::optional<std::uint64_t> counted;
  Stop stopped = Stop::none;
  std::optional<RpcError> failure;  // of the first set, which ends the request
  {
    // The sets run side by side; each is taken, and recorded, in set order,
    // as if they ran one after another. Sets after the one that ends the
    // loop are stopped and dropped with nothing of them recorded.
    const core::WorkerBudget::Lease lease = engine.workers->take(n, core::worker_bytes(core::data_bytes(prep.data())));
    sys::Semaphore workers(lease.workers());
    sys::InOrder<SetRun> runs(
        n, set_width(lease.workers()), ctx.cancel, [&ctx](std::string_view text) { ctx.progress(text, std::nullopt); },
        [&](std::size_t i, const sys::CancelToken& cancel, const parent::Progress& progress) {
          core::Ctx own = ctx;
          own.cancel = cancel;
          return run_set(engine, own, prep, prep.sets[i], progress, workers);
        },
        // A set that fails ends the loop there, whichever sets before it still run.
        [](const SetRun& ran) { return !ran.scored.has_value(); });
    // Sets that have run wait to be recorded together: each taken in turn,
    // with its notice and checks, and all of them recorded once the next set
    // has not finished within the gathering hold or one of them ends its
    // write (ends_write decides which sets a write may hold).
    std::vector<ScoredSet> waiting;
    std::size_t first_waiting = 0;
    std::chrono::steady_clock::time_point waiting_since;
    // Records what waits; false when the request ends here.
    auto record_waiting = [&]() -> bool {
      if (waiting.empty()) return true;
      Recorded recorded = record_runs(engine, ctx, prep, std::move(waiting));
      waiting.clear();
      const std::size_t failed_at = first_waiting + recorded.runs.size();
      for (auto& run : recorded.runs) results.push_back(std::move(run));
      if (recorded.trials_counted) counted = recorded.trials_counted;
      if (!recorded.error) return true;
      if (results.empty()) {
        runs.stop();
        failure = of_set(std::move(*recorded.error), failed_at, n, prep.sets[failed_at]);
        return false;
      }
      results.push_back(error_entry(prep.sets[failed_at], *recorded.error));
      stopped = ctx.cancel.cancelled() ? Stop::cancelled : Stop::error;
      return false;
    };
    bool ended = false;
    for (std::size_t i = 0; i < n && !ended; ++i) {
      if (ctx.cancel.cancelled()) {
        stopped = Stop::cancelled;
        break;
      }
      if (prep.time_left() == std::chrono::nanoseconds(0)) {
        stopped = Stop::budget;
        break;
      }
      // A single set counts too, so every notice of the call has a total.
      ctx.progress(fmt::format("parameter set {} of {}", i + 1, n), static_cast<double>(i) / static_cast<double>(n),
                   core::Count{i, n});
      SetRun ran = runs.take(i);
      if (i + 1 == n) {
        // Every set has run: its prices and the strategy's table are not
        // needed for the last recording.
        prepared->prices = {};
        prepared->table.reset();
      }
      // The memory the scoring freed, back before the first recording (where
      // a large request peaks) and after the prices go: a trim costs a few ms
      // on a large heap, too much for every set of a grid. A grid's last trim
      // goes beside its last recording, which would otherwise wait for it
      // with every core idle.
      if (i == 0)
        sys::release_free_memory();
      else if (i + 1 == n)
        engine.blocking->spawn(sys::release_free_memory);
      if (ran.row) grid.row(i, ran.row->took);
      if (!ran.scored) {
        if (!record_waiting()) break;
        if (results.empty()) {
          runs.stop();
          failure = of_set(std::move(ran.scored.error()), i, n, prep.sets[i]);
          break;
        }
        results.push_back(error_entry(prep.sets[i], ran.scored.error()));
        stopped = ctx.cancel.cancelled() ? Stop::cancelled : Stop::error;
        break;
      }
      if (waiting.empty()) {
        first_waiting = i;
        waiting_since = std::chrono::steady_clock::now();
      }
      waiting.push_back(ScoredSet{&prep.sets[i], std::move(ran.scored->ran), std::move(ran.scored->placed),
                                  std::move(ran.scored->refused)});
      // A write costs the same few disk syncs however many sets it holds:
      // the sets that finish within a short hold of the first one waiting
      // go with it.
      const auto held = std::chrono::steady_clock::now() - waiting_since;
      const auto hold_left = held < kGather ? kGather - held : std::chrono::steady_clock::duration::zero();
      if (ends_write(prep, waiting.back()) || i + 1 == n || !runs.done_within(i + 1, hold_left))
        ended = !record_waiting();
    }
    if (!ended && !failure) record_waiting();
  }
  if (failure) {
    say(grid.finish());
    return std::unexpected(std::move(*failure));
  }
  say(grid.finish());
  if (results.empty()) {
    if (stopped == Stop::budget) return std::unexpected(failed("the time budget ran out before any run"));
    return std::unexpected(cancelled());
  }
  if (std::any_of(results.begin(), results.end(), has_run_id)) {
    // Its failure never changes the reply.
    (void)sys::run_blocking(*engine.blocking, sys::CancelToken(),
                            [root = prep.project.root, fp = prep.fingerprint, path = prep.input.stored_data_path] {
                              try {
                                return write_hint(root, fp, path).has_value();
                              } catch (...) {
                                return false;
                              }
                            });
  }
  if (prep.kept && std::any_of(results.begin(), results.end(), ledger_recorded)) {
    (void)sys::run_blocking(*engine.blocking, sys::CancelToken(), [kept = &*prep.kept] {
      try {
        fwd_blobs::commit(*kept);
      } catch (...) {
      }
      return true;
    });
  }
  return reply(prep, std::move(results), counted, stopped);
}

}  // namespace qv::backtest
