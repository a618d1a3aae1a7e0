// qv-fenced-python: a stand-in worker that runs one Python script inside the
// worker's confinement, the way the worker does: the engine side builds the
// fenced command and writes a request line; the worker side reads it,
// confines itself (Landlock and seccomp, inside bubblewrap or not) or takes
// the light box when the request has no sandbox, runs the self-checks, and
// only then starts the embedded interpreter. Tests and benchmarks use it.
//
//   qv-fenced-python --backend bwrap|landlock|light|none --python EXE
//       --run-dir D --modules M [--deny PATH]... [--probe] -- SCRIPT [ARG]...
//   qv-fenced-python --worker --python EXE -- SCRIPT [ARG]...   (reads the line)
//   ... --worker-program ENGINE --home H [--site S]... --pycache P --request FILE
//       (the real worker gets FILE's request with the sandbox filled in)
#include <Python.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "qv-py/protocol/worker_request.h"
#include "qv-py/sandbox/fence_command.h"
#include "qv-py/sandbox/probe.h"
#include "qv-py/sandbox/worker_stage.h"
#include "qv-sys/os_error.h"
#include "qv-sys/spawn.h"

namespace {

namespace sb = qv::sandbox;

struct Options {
  std::string backend = "none";
  std::string python;
  std::string run_dir;
  std::string modules;
  std::vector<std::string> deny;
  bool probe = false;
  bool worker = false;
  std::vector<std::string> script;  // script and its arguments
  // A real worker instead of this stand-in: its program (started with
  // --worker), the runtime home and site folders it needs, and the request
  // it gets, whose sandbox is filled in here.
  std::string worker_program;
  std::string home;
  std::vector<std::string> site;
  std::string request_file;
  std::string pycache;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "qv-fenced-python: %s\n", why.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value of " + arg);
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
    else if (arg == "--probe") o.probe = true;
    else if (arg == "--worker") o.worker = true;
    else if (arg == "--worker-program") o.worker_program = value();
    else if (arg == "--home") o.home = value();
    else if (arg == "--site") o.site.push_back(value());
    else if (arg == "--request") o.request_file = value();
    else if (arg == "--pycache") o.pycache = value();
    else usage("unknown argument " + arg);
  }
  if (o.python.empty()) usage("--python is required");
  if (!o.worker && (o.run_dir.empty() || o.modules.empty())) usage("--run-dir and --modules are required");
  if (o.script.empty() && !o.probe && !o.worker && o.request_file.empty()) usage("no script");
  return o;
}

int run_python(const Options& o) {
  if (o.script.empty()) usage("no script");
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

// The worker side: one request line, then the sandbox it names.
int worker(const Options& o) {
  std::string line;
  if (!std::getline(std::cin, line)) return 64;
  auto request = qv::protocol::decode_request(line);
  if (!request) {
    std::fprintf(stderr, "qv-py worker: bad request: %s\n", request.error().c_str());
    return 64;
  }
  if (auto status = sb::worker_sandbox_step(*request)) return *status;
  return run_python(o);
}

// The engine side: the fenced command, started with the request on its standard input.
int engine(const Options& o) {
  sb::FenceInputs in;
  in.worker.program = std::filesystem::canonical("/proc/self/exe").string();
  in.worker.args = {"--worker", "--python", o.python, "--"};
  in.worker.args.insert(in.worker.args.end(), o.script.begin(), o.script.end());
  in.runtime_home = std::filesystem::path(o.python).parent_path().parent_path().string();
  if (!o.worker_program.empty()) in.worker = {o.worker_program, {"--worker"}};
  if (!o.home.empty()) in.runtime_home = o.home;
  in.runtime_folder = std::filesystem::path(o.python).parent_path().parent_path().string();
  in.site_dirs = o.site;
  in.pycache_prefix = o.pycache.empty() ? o.run_dir + "/pycache" : o.pycache;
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
  qv::protocol::WorkerRequest request = sb::probe_request(o.modules, command->request);
  request.sandbox->probe = o.probe;
  if (!o.request_file.empty()) {
    std::ifstream file(o.request_file);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto given = qv::protocol::decode_request(text);
    if (!given) usage("--request: " + given.error());
    in.data_file = (std::filesystem::path(given->root) / given->data_path).string();
    command = sb::fence_command(in, backend);
    if (!command) usage(command.error());
    given->sandbox = command->request;
    request = *given;
  }
  if (o.backend == "light") {
    request.sandbox.reset();
    command->program = in.worker.program;
    command->args = in.worker.args;
  }
  std::string line = qv::protocol::encode_line(request);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 71;
  qv::sys::SpawnPlan plan = qv::sys::SpawnPlan::command(command->program, command->args, command->env);
  plan.fds = {{fds[0], 0}};
  plan.cwd = command->cwd;
  plan.default_signals = true;
  plan.keeps_mount_right = request.sandbox && command->keeps_mount_right;
  auto started = qv::sys::spawn_isolated(plan);
  close(fds[0]);
  if (!started) {
    // As the engine's probe reports it: the machine cannot give this backend.
    std::fprintf(stderr, "qv-py worker: engine sandbox unavailable: spawn: %s\n",
                 qv::sys::os_error_description(started.error().error).c_str());
    close(fds[1]);
    return 67;
  }
  const pid_t pid = *started;
  if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::perror("qv-fenced-python: write");
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[1]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.worker) return worker(o);
  if (o.backend == "none") return o.probe ? 0 : run_python(o);
  return engine(o);
}
