// The engine's sandbox gate: the answer of `sandbox.status` and the permit
// every strategy run asks for before it starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "qv-py/sandbox/gate.h"
#include "qv-sys/cancel.h"
#include "quorvel-engine/run/check_answers/sessions.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::sandbox_gate {

struct SandboxStatus {
  bool passed = false;
  std::optional<std::string> backend;   // "bwrap" or "landlock"
  std::optional<std::string> landlock;  // "full", "partial" or "none"
  bool no_ask = false;
  std::optional<std::string> reason;
  std::optional<std::string> file_metadata;  // "hidden" or "visible"
  // Whether fenced runs fork from a warm start-up process; where they start
  // cold although the sandbox passed, why.
  bool warm_start = false;
  std::optional<std::string> warm_start_reason;

  // passed, backend, landlock, no_ask, reason, file_metadata, warm_start,
  // warm_start_reason: all of them, null where empty.
  json::Value to_json() const;
};

// What a granted permit hands the run's request, held until the run ends.
// The permit's backend, when it names one, makes the run fenced; an unboxed
// run also holds its share of the check-answers session of its base folder.
struct GatedPermit {
  std::optional<check_answers::UnboxedGuard> guard;
  sandbox::RunPermit permit;
};

// The status, found by one job on the blocking pool (no work permit).
Result<SandboxStatus> status(core::Engine& engine, const sys::CancelToken& cancel);

// Whether the engine sandbox passed its self-test.
Result<bool> gate_passed(core::Engine& engine, const sys::CancelToken& cancel);

// The permit for one run of a request whose `no_ask` is given: a reviewed run
// (false) is fenced where the self-test passed and unboxed where it did not;
// a run without a review (true or absent) only where bubblewrap passed.
// A refusal is the engine_sandbox_unavailable run error's answer.
Result<GatedPermit> permit(core::Engine& engine, std::optional<bool> no_ask, const sys::CancelToken& cancel);

// -32603 internal with the text of a blocking job that failed.
RpcError internal(std::string_view job_failure);

}  // namespace qv::sandbox_gate
