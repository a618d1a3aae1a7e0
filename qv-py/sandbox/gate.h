// The process-wide sandbox gate: the self-test's status, computed once, and
// the permit each strategy run asks for before it starts.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "qv-py/sandbox/sandbox_status.h"

namespace qv::sandbox {

// Permission to start one run. A backend makes the run fenced; a boxed
// permit (Landlock only) carries one too, for a reviewed run.
struct RunPermit {
  std::optional<SandboxBackend> backend;
  bool boxed = false;

  static RunPermit with_backend(SandboxBackend b) { return {std::move(b), false}; }
  static RunPermit new_boxed(SandboxBackend b) { return {std::move(b), true}; }
  static RunPermit unsandboxed() { return {}; }
};

class SandboxGate {
 public:
  // The self-test runs at the first status or permit request, and never again.
  explicit SandboxGate(std::function<SandboxStatus()> self_test);

  const SandboxStatus& status();

  // Requirement 0 for a reviewed run; 1 or 2 for a run without a review.
  // The refusal is the engine_sandbox_unavailable message.
  std::expected<RunPermit, std::string> permit(int requirement);

 private:
  std::function<SandboxStatus()> self_test_;
  std::once_flag once_;
  SandboxStatus status_;
};

// "the engine sandbox cannot start on this machine, so the run was refused ({reason})".
std::string refusal(const std::string& reason);

}  // namespace qv::sandbox
