// SpentShot: what a shot's background run receives once its spent line is
// in the shots chain: the measurements taken before the spend, the run that
// produced the visible weights, the step and plan of the tail's reruns, and
// the shared precheck state and request.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-py/protocol/worker_command.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "qv-py/run/warm/warm_pool.h"
#include "qv-py/run/weights/read_weights.h"
#include "qv-py/sandbox/backend.h"
#include "qv-validate/shot_plan.h"
#include "quorvel-engine/core/worker_budget.h"
#include "quorvel-engine/confirm/confirm_params.h"
#include "quorvel-engine/confirm/fits.h"
#include "quorvel-engine/confirm/ready.h"

namespace qv::confirm {

struct SpentShot {
  Fits fits;
  protocol::WorkerCommand command;
  runtime::PythonRuntime runtime;
  sandbox::SandboxBackend backend;  // the fence the spend's own run had
  std::shared_ptr<qv::core::WorkerBudget> workers;  // the engine's, for the reruns
  std::shared_ptr<warm::WarmPool> warm;            // the engine's zygotes
  weights::Weights weights;         // of the run over the visible data
  std::vector<double> held_row;     // that run's row at the last visible bar, per visible symbol
  std::vector<std::string> visible_symbols;  // the order of the rows
  bool sandboxed = false;           // the spend's own run ran inside the sandbox
  std::uint64_t step = 1;           // bars between reruns
  std::chrono::nanoseconds estimate{0};  // one run of this strategy on this data
  std::optional<ShotPlan> plan;
  std::filesystem::path project;    // for the ideas chain
  std::shared_ptr<const Journal> journal;  // the project's, which keeps what the sandbox refused the reruns
  std::shared_ptr<const Ready> ready;
  std::shared_ptr<const ConfirmParams> params;
};

}  // namespace qv::confirm
