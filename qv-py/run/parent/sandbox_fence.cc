#include "qv-py/run/parent/sandbox_fence.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "qv-sys/fd.h"
#include "qv-py/sandbox/engine_gate.h"
#include "qv-py/sandbox/module_copy.h"

namespace qv::parent {
namespace fs = std::filesystem;
namespace {

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

RunError copy_error(const sandbox::CopyError& e) {
  if (e.kind == sandbox::CopyError::Kind::InvalidInput) return RunError::invalid_input(e.message);
  return RunError::io_message(e.message);
}

}  // namespace

sandbox::ProbedBases& probed_bases() {
  static sandbox::ProbedBases bases;
  return bases;
}

sandbox::ProbeInputs fence_probe_inputs(const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime) {
  sandbox::EngineSandboxInputs engine;
  engine.worker = command;
  sandbox::ProbeInputs inputs = sandbox::engine_probe_inputs(engine);
  inputs.runtime_home = runtime.home.string();
  inputs.site_dirs.clear();
  for (const fs::path& site : runtime.site_dirs) inputs.site_dirs.push_back(site.string());
  return inputs;
}

std::expected<sandbox::SandboxBackend, RunError> probed_backend(const sandbox::SandboxBackend& backend,
                                                                const fs::path& base,
                                                                const protocol::WorkerCommand& command,
                                                                const runtime::PythonRuntime& runtime) {
  auto resolved = sandbox::ensure_probed(probed_bases(), backend, base, fence_probe_inputs(command, runtime));
  if (!resolved) return std::unexpected(RunError::engine_sandbox_unavailable(resolved.error()));
  return std::move(*resolved);
}

std::expected<Fence, RunError> fence_folders(const sandbox::SandboxBackend& probed, const fs::path& folders,
                                             const RunSpec& spec, const std::string& source) {
  auto modules = rundir::TempRunDir::create_in(folders);
  if (!modules) return std::unexpected(modules.error());
  sys::Fd handle(::open(modules->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (handle.get() < 0) return std::unexpected(RunError::io("open the modules folder", errno));
  auto run = rundir::TempRunDir::create_in(folders);
  if (!run) return std::unexpected(run.error());

  if (auto copied = sandbox::copy_modules(spec.root, handle.get()); !copied)
    return std::unexpected(copy_error(copied.error()));
  // The source as the engine read (and hashed) it, not the file as it is now.
  if (auto written = sandbox::write_beneath(handle.get(), spec.file, source); !written)
    return std::unexpected(copy_error(written.error()));

  fs::path modules_path = resolved(modules->path());
  fs::path run_path = resolved(run->path());
  return Fence{std::move(*modules), std::move(*run), probed, std::move(modules_path), std::move(run_path)};
}

std::expected<Fence, RunError> sandbox_fence(const sandbox::SandboxBackend& backend, const fs::path& base,
                                             const RunSpec& spec, const protocol::WorkerCommand& command,
                                             const runtime::PythonRuntime& runtime, const std::string& source) {
  auto probed = probed_backend(backend, base, command, runtime);
  if (!probed) return std::unexpected(probed.error());
  return fence_folders(*probed, base, spec, source);
}

sandbox::FenceInputs fence_inputs(const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                  const std::string& pycache_prefix) {
  sandbox::ProbeInputs probe = fence_probe_inputs(command, runtime);
  sandbox::FenceInputs in;
  in.worker = probe.worker;
  in.runtime_home = probe.runtime_home;
  in.runtime_folder = runtime.folder().string();
  in.site_dirs = probe.site_dirs;
  in.pycache_prefix = pycache_prefix;
  in.deny_read = probe.deny_read;
  in.home = probe.home;
  return in;
}

std::expected<sandbox::FencedCommand, RunError> fenced_command(const Fence& fence, const protocol::WorkerCommand& command,
                                                               const runtime::PythonRuntime& runtime,
                                                               const RunSpec& spec, const std::string& pycache_prefix,
                                                               const std::vector<std::string>& further) {
  sandbox::FenceInputs in = fence_inputs(command, runtime, pycache_prefix);
  in.modules_dir = fence.modules_path.string();
  in.run_dir = fence.run_path.string();
  in.data_file = (fs::path(spec.root) / spec.data_path).string();
  in.further_read = further;
  auto fenced = sandbox::fence_command(in, fence.backend);
  if (!fenced) return std::unexpected(RunError::engine_sandbox_unavailable(fenced.error()));
  return std::move(*fenced);
}

}  // namespace qv::parent
