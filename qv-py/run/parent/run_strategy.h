// One strategy run on the engine side: inputs checked, folders prepared, the
// engine started again as the worker with one request line, its outputs
// kept, waited for under the time-out and the request's cancellation, and its
// answer and weights file turned into a RunOutput or a RunError. User code
// never runs in the engine process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/protocol/audit/channel.h"
#include "qv-py/run/run_error.h"
#include "qv-py/run/parent/run_spec.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "qv-py/sandbox/backend.h"
#include "qv-py/run/weights/weights_preview.h"
#include "qv-sys/cancel.h"

namespace qv::parent {

struct RunOutput {
  std::string weights_path;  // in the output folder
  weights::Preview weights;
  bool columns_truncated = false;  // more columns than the preview lists
  std::uint64_t input_rows = 0;
  double python_ms = 0;
  double wall_ms = 0;
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> fence;  // "bwrap" or "landlock": what confined a fenced run
};

using Progress = std::function<void(std::string_view)>;

// Where a placed run goes: the folder its run folder is made in and that
// receives its weights file, and further paths its fenced worker may read.
struct RunPlace {
  std::filesystem::path folder;
  std::vector<std::string> further;
};

// A run's own copy of its caller's backend and placement.
struct EffectiveFence {
  std::optional<sandbox::SandboxBackend> backend;
  std::optional<RunPlace> place;
};
EffectiveFence effective_fence(const std::optional<sandbox::SandboxBackend>& backend,
                               const std::optional<RunPlace>& place);

// A copy of `spec` for a placed run with the caller's check seed. A worker
// command that carries "--check-run" is refused: the seed has one road in.
std::expected<RunSpec, RunError> placed_spec(const RunSpec& spec, const protocol::WorkerCommand& command,
                                             std::optional<std::uint32_t> check_seed);

// The caller's hold on a run's audit channel: the run opens a fresh channel
// in it and hands the write end to its worker; the caller reads the report
// afterwards (`channel->finish()`).
struct AuditTap {
  std::optional<AuditChannel> channel;
};

// Progress texts, in order: "starting Python worker", "running user code",
// every 15 s while it runs "running user code: {s} s so far", then "reading
// weights". A warm run whose zygote dies under it says "the warm start-up
// process ended; starting the run again cold" and runs once more, cold, in
// what is left of its time-out. A run over a cap of run_caps.h ends with
// resource_limit.
std::expected<RunOutput, RunError> run_strategy(const std::optional<sandbox::SandboxBackend>& backend,
                                                const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                                const RunSpec& spec, const sys::CancelToken& token,
                                                const Progress& progress);

// One run placed in the caller's folder, always fenced; the placement folder
// must be an existing absolute folder. It tells `progress` what run_strategy
// tells its callback; without one it tells nothing, which a run over rows
// the agent may not see needs: its stages and seconds depend on those rows.
// With a tap the run is audited too.
std::expected<RunOutput, RunError> run_strategy_placed(const RunPlace& place, const sandbox::SandboxBackend& backend,
                                                       const protocol::WorkerCommand& command,
                                                       const runtime::PythonRuntime& runtime, const RunSpec& spec,
                                                       const sys::CancelToken& token,
                                                       std::optional<std::uint32_t> check_seed,
                                                       const Progress& progress = {}, AuditTap* tap = nullptr);

// The run itself, with an optional audit tap (borrowed for the run).
std::expected<RunOutput, RunError> run_inner(const std::optional<sandbox::SandboxBackend>& backend, AuditTap* tap,
                                             const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                             const RunSpec& spec, const sys::CancelToken& token,
                                             const Progress& progress);
// The same with a placement.
std::expected<RunOutput, RunError> run_inner(const std::optional<sandbox::SandboxBackend>& backend,
                                             const std::optional<RunPlace>& place, const Progress& progress,
                                             AuditTap* tap, const protocol::WorkerCommand& command,
                                             const runtime::PythonRuntime& runtime, const RunSpec& spec,
                                             const sys::CancelToken& token);

// A run with an audit tap: its result, and the audit channel its worker
// signed into (none when the run ended before the channel was opened).
struct AuditedRun {
  std::expected<RunOutput, RunError> result;
  std::optional<AuditChannel> channel;
};
AuditedRun run_strategy_audited(const std::optional<sandbox::SandboxBackend>& backend,
                                const std::optional<RunPlace>& place, const Progress& progress,
                                const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                const RunSpec& spec, const sys::CancelToken& token);

// "py-run-{ms since 1970}-{pid}-{counter}": never the same twice in a process.
std::string next_run_stem();

}  // namespace qv::parent
