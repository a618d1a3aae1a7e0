// One strategy-like run in a fresh process, with the worker's audit hook and
// code gate armed or without them; prints the seconds the run took.
//
//   audit-overhead <runtime folder> <project folder> <pycache prefix> hooks|plain
//
// The project folder holds strategy.py; driven by audit_overhead_bench.py.
#include <Python.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qv-py/audit/excuse/attribution.h"
#include "qv-py/audit/gate/gate.h"
#include "qv-py/audit/signing.h"
#include "qv-py/audit/state.h"

namespace {

bool start(const std::string& runtime, const std::string& pycache) {
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  std::string exe = runtime + "/bin/python3.11";
  bool ok = !PyStatus_Exception(PyConfig_SetBytesString(&config, &config.executable, exe.c_str())) &&
            !PyStatus_Exception(PyConfig_SetBytesString(&config, &config.pycache_prefix, pycache.c_str()));
  config.write_bytecode = 0;
  config.install_signal_handlers = 0;
  if (ok) ok = !PyStatus_Exception(Py_InitializeFromConfig(&config));
  PyConfig_Clear(&config);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: audit-overhead <runtime> <project> <pycache prefix> hooks|plain\n");
    return 2;
  }
  const std::string runtime = argv[1], project = argv[2], pycache = argv[3];
  const bool hooks = std::string(argv[4]) == "hooks";
  std::ifstream file(project + "/strategy.py");
  std::stringstream source;
  source << file.rdbuf();

  if (hooks) {
    qv::audit::Settings audit;
    audit.key = *qv::audit::parse_key(std::string(64, 'a'));
    audit.tag = qv::audit::make_tag();
    audit.code_dir = project;
    audit.pycache = pycache;
    const char* lines = std::getenv("QV_AUDIT_LINES");
    audit.fd = open(lines ? lines : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    qv::gate::Settings gate;
    gate.project_root = project;
    gate.pycache_prefix = pycache;
    if (!qv::audit::install(std::move(audit)) || !qv::gate::install(std::move(gate))) return 1;
  }
  const auto begin = std::chrono::steady_clock::now();
  if (!start(runtime, pycache)) return 1;
  if (hooks) {
    qv::audit::set_in_hook(true);
    qv::excuse::store_import_boundary();
    qv::audit::set_in_hook(false);
    if (!qv::gate::arm({}, std::nullopt)) {
      PyErr_Print();
      return 1;
    }
  }
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyObject* code = Py_CompileString(source.str().c_str(), (project + "/strategy.py").c_str(), Py_file_input);
  PyObject* done = code ? PyEval_EvalCode(code, globals, globals) : nullptr;
  if (!done) {
    PyErr_Print();
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (hooks) {
    if (auto refusal = qv::gate::first_refusal()) {
      std::fprintf(stderr, "refused: %s %s\n", std::string(refusal->kind_word()).c_str(), refusal->path.c_str());
      return 1;
    }
  }
  std::printf("%.6f\n", seconds);
  std::fflush(stdout);
  _exit(0);  // the worker never finalises its interpreter either
}
