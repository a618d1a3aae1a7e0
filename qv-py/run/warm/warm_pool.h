// The engine's zygotes: a few per sandbox backend for runs without a hash
// seed, so that a grid's forks go side by side, as many for a seed that runs
// will ask for many times (a check's cut runs), and one for each other seed
// check runs ask for. Each is started on first use (the first of a group on
// the run's own thread, the others beside it; a seed on its second, or ahead
// of its runs when it was drawn ahead), proven by a probe forked from it,
// started again once it died and ended with the engine. Every zygote of a
// seed runs with that seed. Runs fork from them on any thread, from the live
// zygote of their backend and seed that serves the fewest runs.
//
// Where a zygote cannot be had, runs start cold; why is kept for
// sandbox.status and said once on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv-py/protocol/worker_command.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "qv-py/run/warm/zygote_process.h"
#include "qv-py/sandbox/backend.h"

namespace qv::warm {

// Set to "off", runs always start cold.
inline constexpr const char* kWarmSetting = "QUORVEL_WARM_START";

struct WarmFor {
  sandbox::SandboxBackend backend;  // Bwrap or LandlockOnly, as the probe passed
  std::optional<std::uint32_t> seed;
  protocol::WorkerCommand command;  // the engine's own worker command
  runtime::PythonRuntime runtime;
};

struct Pool;

// The unseeded zygotes of a backend for a budget of `workers` side by side:
// one for every four workers, from one to four (each holds tens of MB).
std::size_t zygotes_for_workers(std::size_t workers);

// The engine holds one pool and hands it to the runs that may fork from it.
class WarmPool {
 public:
  // `unseeded`: how many zygotes each backend keeps for runs without a seed.
  explicit WarmPool(std::size_t unseeded = 1);
  ~WarmPool();
  WarmPool(const WarmPool&) = delete;
  WarmPool& operator=(const WarmPool&) = delete;

  // The zygote the run forks from, held for as long as the run holds it, or
  // null: start it cold.
  std::shared_ptr<ZygoteProcess> zygote_for(const WarmFor& run);

  // Runs will ask for `seed` many times, some at once (a check's cut runs
  // share the seed of its first full run): it gets as many zygotes as the
  // unseeded runs, started side by side at the first of them (or ahead,
  // when it is expected before start_seeded), not the second.
  void expect_seed(std::uint32_t seed);

  // Seeds drawn ahead for the next runs that want fresh ones (a check's
  // replay and full runs), kept in place of any kept before and given out by
  // take_ahead; false, and nothing kept, before any run has asked for a
  // zygote (there is no sandbox, worker and runtime to start one for).
  bool keep_ahead(const std::vector<std::uint32_t>& seeds);
  // Starts the zygotes of these seeds side by side, as the latest run that
  // asked for a zygote would have them, and waits for them.
  void start_seeded(const std::vector<std::uint32_t>& seeds);
  // The first `k` of the seeds kept ahead, given out once; none when fewer
  // are kept.
  std::vector<std::uint32_t> take_ahead(std::size_t k);
  std::size_t kept_ahead() const;

  // A zygote that failed to fork a worker (`why`): let go of. One that died is
  // started again for the next run; one that refused stays refused, said once.
  void lost(const std::shared_ptr<ZygoteProcess>& zygote, const std::string& why);

  // Why unseeded runs under `run.backend` start cold, starting their zygote
  // to tell; nothing when they start warm.
  std::optional<std::string> cold_reason(const WarmFor& run);

  // Ends every zygote (the engine's last act); none starts after it.
  void end_all();

 private:
  // Shared with the threads that start zygotes beside the runs.
  std::shared_ptr<Pool> pool_;
};

}  // namespace qv::warm
