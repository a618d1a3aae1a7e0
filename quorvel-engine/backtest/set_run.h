// One parameter set of a backtest.run: the strategy run in a fresh fenced
// worker (plain), or, for a held run, in a private vault folder over the
// visible part of the data only (placed), audited either way; its weights
// scored on the blocking pool, and then, in set order, the run recorded.
// Every failure before the recording leaves nothing behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "qv-json/value.h"
#include "qv-py/run/parent/run_strategy.h"
#include "quorvel-engine/backtest/prepared.h"
#include "quorvel-engine/backtest/weights_to_metrics.h"
#include "quorvel-engine/checks/tripwire_seen.h"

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
// changes with the request's other sets, so several run at once.
SetRun run_set(methods::Engine& engine, const rpc::Ctx& ctx, const Prepared& prep, const json::Object& set,
               const parent::Progress& progress);

// The journal line, the trial and the card numbers of a scored set, and its
// run object. Once the journal line is written the run is recorded: a later
// failure becomes a warning of the run object, never the set's error (but
// the confirm plan's symbol count, which ends the set after it).
Result<json::Object> record_run(methods::Engine& engine, const rpc::Ctx& ctx, const Prepared& prep,
                                const json::Object& set, Ran ran, const std::optional<PlacedFacts>& placed,
                                const std::optional<checks::Refused>& refused);

}  // namespace qv::backtest
