// methods::Engine — the one engine state that every request shares.
//
// Made once at start-up and never replaced; fields that change after start-up
// guard themselves. Later subsystems add their state here as a field with its
// own lock (the open project, the Python runtime, checkpoint transactions,
// kept reports, shot state...), filled at start-up by `Engine::start`.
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
#include "qv-sys/blocking_pool.h"
#include "qv-sys/semaphore.h"
#include "quorvel-engine/backtest/job_times.h"
#include "quorvel-engine/confirm/shot_task.h"
#include "quorvel-engine/lab/kept_load.h"
#include "quorvel-engine/lab/kept_reports.h"
#include "quorvel-engine/methods/card_stats.h"
#include "quorvel-engine/project/checkpoint_table.h"
#include "quorvel-engine/project/project.h"

namespace qv::methods {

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
  std::shared_ptr<shot_task::ShotState> shots = std::make_shared<shot_task::ShotState>();
  sys::Semaphore work_slots{2};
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
  checkpoint::Transactions checkpoints{};
  // The numbers of recorded runs that the result card shows.
  card::CardStatsList card_stats{};
  // The shortest placed run of each held slice and code, to plan confirms.
  backtest::JobTimes job_times{};
  // The validation replies of this process, for the result card.
  lab::Reports reports{};
  // What data.load read last, for the backtest.run that follows on the file.
  std::shared_ptr<lab::KeptLoad> kept_load = std::make_shared<lab::KeptLoad>();

  // Start-up in the fixed order: worker command, semaphores, the per-user
  // folders (the anchors folder is made when missing), the runtime choice.
  static std::shared_ptr<Engine> start(std::shared_ptr<sys::BlockingPool> blocking);
};

}  // namespace qv::methods
