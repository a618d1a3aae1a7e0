// One check run: the recorded strategy rerun in the sandboxed worker inside a
// fresh private check folder that holds the copied code and the check's data,
// with a given hash seed and a time limit that never reaches past the
// request's budget. Yields the weights the strategy wrote, or why the check
// cannot use the run; the run's sandbox audit becomes the tripwire label,
// for audited and placed runs alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "qv-py/protocol/worker_command.h"
#include "qv-py/protocol/worker_request.h"
#include "qv-py/run/parent/run_strategy.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "qv-py/run/warm/warm_pool.h"
#include "qv-py/run/weights/read_weights.h"
#include "qv-sys/cancel.h"
#include "quorvel-engine/core/worker_budget.h"
#include "quorvel-engine/run/not_verified.h"
#include "quorvel-engine/run/run_folder.h"
#include "quorvel-engine/checks/seed_key.h"
#include "quorvel-engine/run/tripwire_seen.h"

namespace qv::checks {

using Clock = std::chrono::steady_clock;

// What starts a worker: the engine's own worker command and Python runtime,
// its zygotes and its worker budget.
struct Runner {
  protocol::WorkerCommand command;
  runtime::PythonRuntime runtime;
  std::shared_ptr<warm::WarmPool> warm;
  std::shared_ptr<core::WorkerBudget> workers;
};

// The recorded run's settings every check run replays.
struct Replay {
  std::string entry;
  json::Object params;
  std::optional<std::map<std::string, std::string>> module_pins;
  protocol::InputKind input = protocol::InputKind::pandas;
  Fence fencing;
  Runner runner;
};

// The first tripwire label of a request's runs, with what that run was
// refused; later ones are ignored.
class TripwireCell {
 public:
  void offer(const std::optional<std::string>& label, const std::optional<Refused>& refused);
  std::optional<std::string> get() const;
  std::optional<Refused> refused() const;

 private:
  mutable std::mutex lock_;
  std::optional<std::string> label_;
  std::optional<Refused> refused_;
};

// Built once per request and read by all its runs.
struct CheckJob {
  std::string file;
  std::string code_sha256;  // the strategy file as copied
  std::vector<truncate::CodeView> code_files;
  Clock::time_point started;
  std::chrono::nanoseconds budget{0};
  sys::CancelToken cancel;
  parent::Progress progress;
  Replay replay;
};

// A finished worker run, and for a placed run the folder it was placed in.
struct Ran {
  parent::RunOutput output;
  std::optional<truncate::RunFolder> place;
};

struct RunOnce {
  std::expected<Ran, NotVerified> result;
  std::optional<std::string> tripwire;  // none: the audit passed
  std::optional<Refused> refused;       // when the label is settled
};

// The worker step: an audited run for a permit, a placed run for a deny list.
RunOnce run_once(const Fence& fencing, const parent::Progress& progress, const Runner& runner,
                 const parent::RunSpec& spec, const sys::CancelToken& cancel);

// The RunSpec of a check run in `folder`.
parent::RunSpec check_spec(const CheckJob& job, const std::filesystem::path& folder, std::string_view data,
                           std::uint32_t seed, std::chrono::nanoseconds limit);

// One whole check run on `data` (Arrow IPC bytes).
std::expected<weights::Weights, NotVerified> one_run(std::chrono::nanoseconds limit, std::string_view data,
                                                     std::uint32_t seed, const CheckJob& job, TripwireCell& tripwire);

}  // namespace qv::checks
