#include "qv-py/sandbox/sandbox_status.h"

#include <unistd.h>

#include <vector>

namespace qv::sandbox {

SandboxStatus self_test(const SelfTestInputs& inputs) {
  SandboxStatus status;
  status.landlock = landlock_level(landlock_abi());
  if (status.landlock == LandlockLevel::None) {
    status.reason = "Landlock is not available on this kernel";
    return status;
  }
  std::vector<SandboxBackend> candidates;
  if (inputs.wanted.kind != SandboxBackend::Kind::Auto) {
    candidates.push_back(inputs.wanted);
  } else {
    if (access(kDefaultBwrap, X_OK) == 0) candidates.push_back(SandboxBackend::bwrap(kDefaultBwrap));
    candidates.push_back(SandboxBackend::landlock_only());
  }
  std::string reasons;
  for (const SandboxBackend& backend : candidates) {
    auto probed = probe(backend, inputs.base, inputs.probe);
    if (probed) {
      status.passed = true;
      status.reason.reset();
      status.backend = backend;
      status.landlock_only = backend.kind == SandboxBackend::Kind::LandlockOnly;
      return status;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(*backend_name(backend)) + ": " + probed.error();
  }
  status.reason = reasons;
  return status;
}

}  // namespace qv::sandbox
