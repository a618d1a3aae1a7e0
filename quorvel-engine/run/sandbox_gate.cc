#include "quorvel-engine/run/sandbox_gate.h"

#include "qv-py/run/warm/warm_pool.h"
#include "qv-py/sandbox/engine_gate.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/panic_report.h"
#include "quorvel-engine/core/run_error.h"
#include "quorvel-engine/run/python_run.h"

namespace qv::sandbox_gate {

namespace {

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// The engine's one gate, whose self-test (run once per process, at the first
// status or permit request) probes this program as the worker.
sandbox::SandboxGate& engine_gate(core::Engine& engine) {
  sandbox::EngineSandboxInputs inputs;
  inputs.worker = engine.worker;
  if (const auto* interpreter = engine.python_choice.interpreter()) inputs.interpreter = *interpreter;
  inputs.wanted = sandbox::backend_setting_from_env();
  return sandbox::engine_gate(inputs);
}

// Why fenced runs start cold under `backend`, their zygote started to tell;
// nothing when they start warm.
std::optional<std::string> cold_reason(core::Engine& engine, const sandbox::SandboxBackend& backend,
                                       const sys::CancelToken& cancel) {
  auto runtime = methods::engine_python(engine, cancel);
  if (!runtime) return runtime.error().message;
  return engine.warm->cold_reason({backend, std::nullopt, engine.worker, *runtime});
}

SandboxStatus tested_status(core::Engine& engine, const sys::CancelToken& cancel) {
  const sandbox::SandboxStatus tested = engine_gate(engine).status();
  sandbox::StatusReply reply = sandbox::status_reply(tested);
  SandboxStatus status{.passed = reply.passed,
                       .backend = reply.backend,
                       .landlock = reply.landlock,
                       .no_ask = reply.no_ask,
                       .reason = reply.reason,
                       .file_metadata = reply.file_metadata,
                       .warm_start = false,
                       .warm_start_reason = std::nullopt};
  if (tested.passed && tested.backend) {
    status.warm_start_reason = cold_reason(engine, *tested.backend, cancel);
    status.warm_start = !status.warm_start_reason;
  }
  return status;
}

// A run the sandbox does not hold could reach the per-user cut key and saved
// answers: it joins (or begins) its base folder's check-answers session,
// which puts back what changed once the folder's last unboxed run ends.
GatedPermit unboxed_permit(core::Engine& engine, sandbox::RunPermit permit) {
  if (!engine.cut_key_base) return GatedPermit{std::nullopt, std::move(permit)};
  return GatedPermit{check_answers::begin_unboxed(*engine.cut_key_base), std::move(permit)};
}

Result<GatedPermit> granted(core::Engine& engine, std::optional<bool> no_ask) {
  auto permit = sandbox::run_permit(engine_gate(engine), no_ask);
  if (!permit) return std::unexpected(core::run_error(RunError::engine_sandbox_unavailable(permit.error())));
  if (permit->backend) return GatedPermit{std::nullopt, std::move(*permit)};
  return unboxed_permit(engine, std::move(*permit));
}

}  // namespace

json::Value SandboxStatus::to_json() const {
  return json::Object{{"passed", passed},
                      {"backend", text_or_null(backend)},
                      {"landlock", text_or_null(landlock)},
                      {"no_ask", no_ask},
                      {"reason", text_or_null(reason)},
                      {"file_metadata", text_or_null(file_metadata)},
                      {"warm_start", warm_start},
                      {"warm_start_reason", text_or_null(warm_start_reason)}};
}

RpcError internal(std::string_view job_failure) { return gate::internal(std::string(job_failure)); }

Result<SandboxStatus> status(core::Engine& engine, const sys::CancelToken& cancel) {
  auto s = sys::run_blocking(*engine.blocking, cancel, [&engine, &cancel] { return tested_status(engine, cancel); });
  if (!s) return std::unexpected(cancel.cancelled() ? cancelled() : internal("the status job did not run"));
  return *s;
}

Result<bool> gate_passed(core::Engine& engine, const sys::CancelToken& cancel) {
  auto s = status(engine, cancel);
  if (!s) return std::unexpected(s.error());
  return s->passed;
}

Result<GatedPermit> permit(core::Engine& engine, std::optional<bool> no_ask, const sys::CancelToken& cancel) {
  // A permit granted after the request went away is dropped with the job's result.
  auto p = sys::run_blocking(*engine.blocking, cancel, [&engine, no_ask]() -> Result<GatedPermit> {
    try {
      return granted(engine, no_ask);
    } catch (...) {
      return std::unexpected(internal(panic_report::task_failed(std::current_exception())));
    }
  });
  if (!p) return std::unexpected(cancel.cancelled() ? cancelled() : internal("the permit job did not run"));
  return std::move(*p);
}

}  // namespace qv::sandbox_gate
