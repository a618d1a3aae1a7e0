// One parameter set of a backtest.run: the strategy run in a fresh fenced
// worker (plain), or, for a held run, in a private vault folder over the
// visible part of the data only (placed), audited either way; its weights
// scored on the blocking pool under one of the engine's scoring slots, and
// then, in set order, the run recorded.
// Every failure before the recording leaves nothing behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv-json/value.h"
#include "qv-py/run/parent/run_strategy.h"
#include "qv-sys/semaphore.h"
#include "quorvel-engine/backtest/prepared.h"
#include "quorvel-engine/backtest/weights_to_metrics.h"
#include "quorvel-engine/run/tripwire_seen.h"

namespace qv::backtest {

// What a placed set adds to its recording.
struct PlacedFacts {
  std::string code_id;
  std::chrono::nanoseconds took{0};
  std::optional<std::string> fence;  // the fence the placed run ran in
};

// A set's run before anything of it is recorded.
struct SetRun {
  struct Scored {
    Ran ran;
    std::optional<PlacedFacts> placed;
    std::optional<checks::Refused> refused;  // what the run's audit settled it tried
  };
  Result<Scored> scored;  // or the error that ends the set
  // A placed set that reached its row of the grid: its run time when the run succeeded.
  struct Row {
    std::optional<std::chrono::nanoseconds> took;
  };
  std::optional<Row> row;
};

// The set's worker run and the scoring of its weights, watching `ctx`'s
// token; the worker's progress texts go to `progress`. Shares nothing it
// changes with the request's other sets, so several run at once. The worker
// runs under a permit of `workers` (the request's lease), given back before
// the weights are scored, so that the next set's worker starts meanwhile.
SetRun run_set(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep, const json::Object& set,
               const parent::Progress& progress, sys::Semaphore& workers);

// A scored set waiting for its recording.
struct ScoredSet {
  const json::Object* set = nullptr;
  Ran ran;
  std::optional<PlacedFacts> placed;
  std::optional<checks::Refused> refused;
};

// The run objects of the sets recorded, in set order, the trials counted
// with the last of them (none without runs), and the error of the first set
// that was not (no set after it is recorded).
struct Recorded {
  std::vector<json::Object> runs;
  std::optional<std::uint64_t> trials_counted;
  std::optional<RpcError> error;
};

// Whether the write that holds `set` ends with it, whatever follows: the set
// is one whose audit settled what it tried (the record of that follows its
// journal line), or one of a request with a confirm plan, which may end the
// request after its set and so records every set alone. The sets that wait
// for their recording are handed over once one of them ends its write.
bool ends_write(const Prepared& prep, const ScoredSet& set);

// The journal lines, the trials and the card numbers of scored sets, in set
// order, and their run objects, each as recording the sets one after another
// would give it. Sets whose trials move the trial floor by their keys alone
// (floor_follows) are written together, up to the first that ends its write:
// one journal write, then one ledger write, back to back under one heavy-work
// permit; any other set alone, its floor counted again after it.
// Once its journal line is written a run is recorded: a later failure
// becomes a warning of its run object, never its error (but the confirm
// plan's symbol count, which ends the list after it).
Recorded record_runs(core::Engine& engine, const core::Ctx& ctx, const Prepared& prep, std::vector<ScoredSet> sets);

}  // namespace qv::backtest
