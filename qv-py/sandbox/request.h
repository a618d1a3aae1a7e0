// The full sandbox of one run as the engine hands it to its worker: the
// `sandbox` member of the worker request.
#pragma once

#include <string>
#include <vector>

namespace qv::sandbox {

struct SandboxRequest {
  std::vector<std::string> read;   // folders and files the run may read and execute
  std::vector<std::string> write;  // folders it may write in: exactly the run folder
  bool require_landlock = true;    // refuse to run when Landlock cannot be enforced
  bool probe = false;              // only prove the sandbox, then exit 0
  std::string modules;             // the run's copy of the project's Python files
};

}  // namespace qv::sandbox
