/*
 * Answers a sandbox status request by asking the engine gate in one blocking job and copying its
 * reply into a record that can be written as JSON.
 */
#include "quorvel-engine/sandbox_gate.h"

#include "qv-py/sandbox/engine_gate.h"

namespace qv::sandbox_gate {

namespace {

// Only an absent text becomes null; a present but empty one stays a string.
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// The answer of the engine's sandbox self-test (run once per process, at the
// first status or permit request), which probes this program as the worker.
SandboxStatus tested_status(methods::Engine& engine) {
  sandbox::EngineSandboxInputs inputs;
  inputs.worker = {engine.worker.program.string(), engine.worker.args};
  // Without a chosen interpreter the input keeps its default, and the gate is asked all the same.
  if (const auto* interpreter = engine.python_choice.interpreter()) inputs.interpreter = *interpreter;
  inputs.wanted = sandbox::backend_setting_from_env();
  sandbox::StatusReply reply = sandbox::status_reply(sandbox::engine_gate(inputs).status());
  return SandboxStatus{.passed = reply.passed,
                       .backend = reply.backend,
                       .landlock = reply.landlock,
                       .no_ask = reply.no_ask,
                       .reason = reply.reason};
}

}  // namespace

json::Value SandboxStatus::to_json() const {
  return json::Object{{"passed", passed},
                      {"backend", text_or_null(backend)},
                      {"landlock", text_or_null(landlock)},
                      {"no_ask", no_ask},
                      {"reason", text_or_null(reason)}};
}

Result<SandboxStatus> status(methods::Engine& engine, const sys::CancelToken& cancel) {
  // The job holds the engine by reference, so the engine must live until the job has ended.
  auto s = sys::run_blocking(*engine.blocking, cancel, [&engine] { return tested_status(engine); });
  // An empty result does not say why, so the token tells a cancelled request from a job that
  // failed. A sandbox that did not pass is no error here: it comes back as a status with passed
  // false.
  if (!s) return std::unexpected(cancel.cancelled() ? cancelled() : gate::internal("the status job did not run"));
  return *s;
}

}  // namespace qv::sandbox_gate
