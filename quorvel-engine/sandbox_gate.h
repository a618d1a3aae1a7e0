// The engine's sandbox gate: the answer of `sandbox.status`.
#pragma once

#include <optional>
#include <string>

#include "qv-json/value.h"
#include "qv-sys/cancel.h"
#include "quorvel-engine/engine.h"
#include "quorvel-engine/rpc_error.h"

namespace qv::sandbox_gate {

struct SandboxStatus {
  bool passed = false;
  std::optional<std::string> backend;   // "bwrap" or "landlock"
  std::optional<std::string> landlock;  // "full", "partial" or "none"
  bool no_ask = false;
  std::optional<std::string> reason;

  // passed, backend, landlock, no_ask, reason: all five, null where empty.
  json::Value to_json() const;
};

// The status, found by one job on the blocking pool (no work permit).
Result<SandboxStatus> status(methods::Engine& engine, const sys::CancelToken& cancel);

}  // namespace qv::sandbox_gate
