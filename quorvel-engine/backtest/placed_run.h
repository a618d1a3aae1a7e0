// One strategy run placed in a fresh, leased `vr-` folder of the vault: the
// approved code copy and the visible data (data.arrow) in a private run
// folder there, the fenced worker run over them, its weights read back into
// memory and the folder removed again on every way out. The strategy never
// sees the project or the held-back rows; the run is audited.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "qv-py/protocol/worker_command.h"
#include "qv-py/run/parent/run_strategy.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "qv-py/run/warm/warm_pool.h"
#include "qv-py/run/weights/read_weights.h"
#include "qv-py/sandbox/backend.h"
#include "qv-sys/cancel.h"
#include "quorvel-engine/run/project_code.h"
#include "quorvel-engine/run/tripwire_seen.h"

namespace qv::step_runner {

inline constexpr std::uint64_t kPlacedCellLimit = 50'000'000;
inline constexpr std::size_t kPlacedTextChars = 200;

struct PlacedSpec {
  const protocol::WorkerCommand& command;
  const runtime::PythonRuntime& runtime;
  const sandbox::SandboxBackend& backend;
  const checks::truncate::ProjectCode& code;
  const std::string& entry;
  const json::Object& params;
  const std::optional<std::map<std::string, std::string>>& module_sha256;
  std::uint32_t seed = 0;
  const std::shared_ptr<warm::WarmPool>& warm;  // the engine's zygotes
};

struct Placed {
  weights::Weights weights;
  std::chrono::nanoseconds took{0};
  std::optional<std::string> fence;  // "bwrap" or "landlock": what confined the run
  std::optional<checks::Refused> refused;  // what the run's audit settled it tried
};

struct PlacedError {
  enum class Kind { SandboxUnavailable, Cancelled, TimedOut, SourceChanged, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed only, at most 200 characters
};

// progress: the worker's stage texts and its heartbeat, for a run whose
// rows the agent may see; none for a run over held-back rows.
std::expected<Placed, PlacedError> placed_run(const std::filesystem::path& vault, std::chrono::nanoseconds limit,
                                              std::string_view visible, const PlacedSpec& spec,
                                              const sys::CancelToken& token, const parent::Progress& progress = {});

}  // namespace qv::step_runner
