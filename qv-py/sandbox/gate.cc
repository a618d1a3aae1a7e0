/*
 * Decides whether a run may start and with which backend: permit() goes through status(), so the
 * first caller runs the self-test and later ones are judged by the same kept result.
 */
#include "qv-py/sandbox/gate.h"

namespace qv::sandbox {

std::string refusal(const std::string& reason) {
  return "the engine sandbox cannot start on this machine, so the run was refused (" + reason + ")";
}

SandboxGate::SandboxGate(std::function<SandboxStatus()> self_test) : self_test_(std::move(self_test)) {}

const SandboxStatus& SandboxGate::status() {
  // Threads that arrive during the first call wait here until status_ is filled, so the reference
  // returned below is to a finished value.
  std::call_once(once_, [this] { status_ = self_test_(); });
  return status_;
}

std::expected<RunPermit, std::string> SandboxGate::permit(int requirement) {
  const SandboxStatus& s = status();
  std::string reason = s.reason.value_or("the sandbox self-test did not pass");
  bool unreviewed = requirement != 0;
  if (!s.passed) {
    if (unreviewed || s.required) return std::unexpected(refusal(reason));
    return RunPermit::unsandboxed();
  }
  // A passed status without its Landlock flag or its backend is refused for every requirement.
  if (!s.landlock_only || !s.backend) return std::unexpected(refusal(reason));
  if (!*s.landlock_only) return RunPermit::with_backend(*s.backend);
  if (unreviewed) return std::unexpected(refusal("only Landlock is available here, and a run without a review needs bubblewrap"));
  return RunPermit::new_boxed(*s.backend);
}

}  // namespace qv::sandbox
