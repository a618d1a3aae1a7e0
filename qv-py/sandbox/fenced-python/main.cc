// qv-fenced-python: runs one Python script inside the worker's confinement,
// the way the worker will (bubblewrap or not, then Landlock and seccomp in
// the process itself, then the embedded interpreter). Tests and benchmarks
// use it to try what a strategy would try.
//
//   qv-fenced-python --backend bwrap|landlock|none --python EXE --run-dir D
//       --modules M [--deny PATH]... [--probe] -- SCRIPT [ARG]...
#include <Python.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qv-py/sandbox/check_fence.h"
#include "qv-py/sandbox/confine.h"
#include "qv-py/sandbox/fence_command.h"

namespace {

namespace sb = qv::sandbox;

struct Options {
  std::string backend = "none";
  std::string python;
  std::string run_dir;
  std::string modules;
  std::vector<std::string> deny;
  std::vector<std::string> read;  // inner side: the request's read roots
  bool probe = false;
  bool inner = false;
  std::vector<std::string> script;  // script and its arguments
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "qv-fenced-python: %s\n", why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value of " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--") {
      o.script.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--backend") o.backend = value();
    else if (arg == "--python") o.python = value();
    else if (arg == "--run-dir") o.run_dir = value();
    else if (arg == "--modules") o.modules = value();
    else if (arg == "--deny") o.deny.push_back(value());
    else if (arg == "--read") o.read.push_back(value());
    else if (arg == "--probe") o.probe = true;
    else if (arg == "--inner") o.inner = true;
    else usage(("unknown argument " + arg).c_str());
  }
  if (o.python.empty() || o.run_dir.empty() || o.modules.empty()) usage("--python, --run-dir and --modules are required");
  if (o.script.empty() && !o.probe) usage("no script");
  return o;
}

int run_python(const Options& o) {
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.write_bytecode = 0;
  config.parse_argv = 0;
  std::vector<const char*> args;
  for (const std::string& a : o.script) args.push_back(a.c_str());
  PyStatus status = PyConfig_SetBytesString(&config, &config.executable, o.python.c_str());
  if (!PyStatus_Exception(status))
    status = PyConfig_SetBytesArgv(&config, static_cast<Py_ssize_t>(args.size()), const_cast<char**>(args.data()));
  if (!PyStatus_Exception(status))
    status = PyConfig_SetBytesString(&config, &config.run_filename, o.script[0].c_str());
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    std::fprintf(stderr, "qv-fenced-python: %s\n", status.err_msg ? status.err_msg : "interpreter start failed");
    return 70;
  }
  return Py_RunMain();
}

int inner(const Options& o) {
  sb::SandboxRequest request;
  request.read = o.read;
  request.write = {o.run_dir};
  request.modules = o.modules;
  request.probe = o.probe;
  auto confined = sb::confine_self(request);
  std::optional<std::string> failed = confined ? qv::check_fence::run_all(o.probe, o.run_dir) : confined.error();
  if (failed) {
    std::fprintf(stderr, "qv-py worker: engine sandbox unavailable: %s\n", failed->c_str());
    return 67;
  }
  if (o.probe) return 0;
  return run_python(o);
}

int outer(const Options& o) {
  sb::FenceInputs in;
  in.worker.program = std::filesystem::canonical("/proc/self/exe").string();
  in.worker.args = {"--inner", "--python", o.python, "--run-dir", o.run_dir, "--modules", o.modules};
  if (o.probe) in.worker.args.push_back("--probe");
  in.runtime_home = std::filesystem::path(o.python).parent_path().parent_path().string();
  in.modules_dir = o.modules;
  in.run_dir = o.run_dir;
  in.deny_read = o.deny;
  if (const char* home = std::getenv("HOME")) in.home = home;
  in.probe = o.probe;
  sb::SandboxBackend backend =
      o.backend == "bwrap" ? sb::SandboxBackend::bwrap(sb::kDefaultBwrap) : sb::SandboxBackend::landlock_only();
  auto command = sb::fence_command(in, backend);
  if (!command) {
    std::fprintf(stderr, "qv-fenced-python: %s\n", command.error().c_str());
    return 67;
  }
  // The inner side learns its read roots from its arguments; the worker gets them in its request.
  std::vector<std::string> args = command->args;
  std::vector<std::string> roots;
  for (const std::string& root : command->request.read) roots.insert(roots.end(), {"--read", root});
  args.insert(args.end(), roots.begin(), roots.end());
  args.push_back("--");
  args.insert(args.end(), o.script.begin(), o.script.end());

  std::vector<std::string> env_text;
  for (const auto& [name, value] : command->env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv{const_cast<char*>(command->program.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (chdir(command->cwd.c_str()) != 0) {
    std::perror("qv-fenced-python: chdir");
    return 71;
  }
  execve(command->program.c_str(), argv.data(), envp.data());
  std::perror("qv-fenced-python: exec");
  return 71;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.inner) return inner(o);
  if (o.backend == "none") {
    if (o.probe) return 0;
    return run_python(o);
  }
  return outer(o);
}
