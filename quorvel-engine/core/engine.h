// core::Engine — the one engine state that every request shares.
//
// Made once at start-up and never replaced; fields that change after start-up
// guard themselves. Later subsystems add their state here as a field with its
// own lock (the open project, the Python runtime, checkpoint transactions,
// kept reports, shot state...), filled at start-up by `Engine::start`. The
// state of one family is only declared here and held through a pointer that
// the method table's start-up fills (`methods::start_engine`), so that this
// floor knows no family.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv-py/protocol/worker_command.h"
#include "qv-py/run/runtime/python_choice.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "qv-py/run/warm/warm_pool.h"
#include "qv-sys/blocking_pool.h"
#include "qv-sys/semaphore.h"
#include "quorvel-engine/core/job_times.h"
#include "quorvel-engine/core/card_stats.h"
#include "quorvel-engine/core/project.h"
#include "quorvel-engine/core/worker_budget.h"

namespace qv::shot_task {
class ShotState;
}  // namespace qv::shot_task
namespace qv::lab {
class KeptLoad;
class Reports;
}  // namespace qv::lab
namespace qv::checkpoint {
struct Transactions;
}  // namespace qv::checkpoint

namespace qv::core {

struct Engine {
  // The runtime's pool of blocking threads: request tasks and heavy jobs.
  std::shared_ptr<sys::BlockingPool> blocking;
  // How every strategy run starts the worker: this program with --worker.
  protocol::WorkerCommand worker = {};
  // Concurrent Python runs; runs asked for by agent callers; heavy jobs of
  // every gate. Never closed, never resized.
  sys::Semaphore python_slots{4};
  sys::Semaphore agent_slots{2};
  // Confirmation shots running in the background; cancelled and awaited at shutdown.
  std::shared_ptr<shot_task::ShotState> shots = nullptr;
  sys::Semaphore work_slots{2};
  // The machine's strategy workers, leased to the runs a request starts side
  // by side.
  std::shared_ptr<core::WorkerBudget> workers = nullptr;
  // The scoring of a set's weights once its worker has ended: one slot per
  // worker of the budget (never fewer than work_slots), so that a grid's
  // scoring keeps pace with its runs instead of queueing on two slots.
  sys::Semaphore score_slots{2};
  // The zygotes fenced runs fork from, a few a backend sized to the budget,
  // so that a grid's forks go side by side.
  std::shared_ptr<warm::WarmPool> warm = nullptr;
  // Per-user folders; none when there is no per-user base folder.
  std::optional<std::filesystem::path> anchors_dir = {};
  std::optional<std::filesystem::path> cut_key_base = {};
  std::optional<std::filesystem::path> journal_extra = {};
  std::optional<std::filesystem::path> ledger_dir = {};
  runtime::PythonChoice python_choice;
  // The probed runtime, kept from the first probe that passed; the lock is
  // held through the probe so that concurrent first callers queue behind one.
  std::mutex python_lock{};
  std::optional<runtime::PythonRuntime> python{};
  // The open project, swapped in whole by project.open under its lock.
  std::mutex project_lock{};
  std::optional<Project> project{};
  // Open checkpoint transactions, under the "checkpoint lock".
  std::shared_ptr<checkpoint::Transactions> checkpoints = nullptr;
  // The numbers of recorded runs that the result card shows.
  card::CardStatsList card_stats{};
  // The shortest placed run of each held slice and code, to plan confirms.
  core::JobTimes job_times{};
  // The validation replies of this process, for the result card.
  std::shared_ptr<lab::Reports> reports = nullptr;
  // What data.load read last, for the backtest.run that follows on the file.
  std::shared_ptr<lab::KeptLoad> kept_load = nullptr;

  // Start-up in the fixed order: worker command, semaphores, the worker
  // budget with its scoring slots and the zygotes, the per-user folders (the anchors folder is made
  // when missing), the runtime choice. The families' state is left empty.
  static std::shared_ptr<Engine> start(std::shared_ptr<sys::BlockingPool> blocking);
};

}  // namespace qv::core
