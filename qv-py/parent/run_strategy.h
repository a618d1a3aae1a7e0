// One strategy run on the engine side: inputs checked, folders prepared, the
// engine started again as the worker with one request line, its outputs
// kept, waited for under the time-out and the request's cancellation, and its
// answer and weights file turned into a RunOutput or a RunError. User code
// never runs in the engine process.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv-py/audit/channel.h"
#include "qv-py/parent/run_error.h"
#include "qv-py/parent/run_spec.h"
#include "qv-py/runtime/python_runtime.h"
#include "qv-py/sandbox/backend.h"
#include "qv-py/weights/weights_preview.h"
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
};

using Progress = std::function<void(std::string_view)>;

// The caller's hold on a run's audit channel: the run opens a fresh channel
// in it and hands the write end to its worker; the caller reads the report
// afterwards (`channel->finish()`).
struct AuditTap {
  std::optional<AuditChannel> channel;
};

// Progress texts, in order: "starting Python worker", "running user code",
// "reading weights".
std::expected<RunOutput, RunError> run_strategy(const std::optional<sandbox::SandboxBackend>& backend,
                                                const WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                                const RunSpec& spec, const sys::CancelToken& token,
                                                const Progress& progress);

// The run itself, with an optional audit tap (borrowed for the run).
std::expected<RunOutput, RunError> run_inner(const std::optional<sandbox::SandboxBackend>& backend, AuditTap* tap,
                                             const WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                             const RunSpec& spec, const sys::CancelToken& token,
                                             const Progress& progress);

// "py-run-{ms since 1970}-{pid}-{counter}": never the same twice in a process.
std::string next_run_stem();

}  // namespace qv::parent
