#include "quorvel-engine/sandbox_gate.h"

namespace qv::sandbox_gate {

namespace {

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// The status of this release until the sandbox's self-test answers it.
SandboxStatus release_status() {
  return SandboxStatus{.passed = false,
                       .backend = std::nullopt,
                       .landlock = std::nullopt,
                       .no_ask = false,
                       .reason = "not enabled on this OS in this release"};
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
  auto s = sys::run_blocking(*engine.blocking, cancel, [] { return release_status(); });
  if (!s) return std::unexpected(cancel.cancelled() ? cancelled() : gate::internal("the status job did not run"));
  return *s;
}

}  // namespace qv::sandbox_gate
