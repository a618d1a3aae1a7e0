// The engine side of a fenced run: the worker's command line (inside
// bubblewrap, or bare under Landlock only), its clean environment and the
// sandbox it must apply to itself. Nothing is started here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-py/sandbox/backend.h"
#include "qv-py/protocol/worker_command.h"
#include "qv-py/protocol/worker_request.h"

namespace qv::sandbox {

struct FenceInputs {
  protocol::WorkerCommand worker;
  std::string runtime_home;
  // The runtime folder the interpreter program belongs to (its virtual
  // environment, with the bytecode tree), when it has one of its own.
  std::optional<std::string> runtime_folder;
  std::vector<std::string> site_dirs;
  std::string pycache_prefix;
  std::string modules_dir;
  std::string run_dir;
  std::vector<std::string> deny_read;  // folders a run must never read
  std::optional<std::string> home;     // the user's home folder
  // The run's data file (project folder joined with its path), which the
  // worker opens before it confines itself; bubblewrap shows it alone.
  std::optional<std::string> data_file;
  std::vector<std::string> further_read;  // a placed run's caller's extra read paths
  bool probe = false;
};

struct FencedCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // the whole environment
  std::string cwd;
  protocol::SandboxRequest request;
  // Under Landlock alone the worker must be started with the right to mount
  // its run folder noexec (sys::SpawnPlan::keeps_mount_right); bubblewrap
  // gives it that right itself and refuses to start holding capabilities.
  bool keeps_mount_right = false;
};

// Folders of the system every run reads, before links are resolved.
const std::vector<std::string>& system_read_roots();

// `backend` is Bwrap or LandlockOnly (Auto is resolved by the self-test).
// A refusal is the engine_sandbox_unavailable message.
std::expected<FencedCommand, std::string> fence_command(const FenceInputs& inputs, const SandboxBackend& backend);

}  // namespace qv::sandbox
