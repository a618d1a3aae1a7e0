// Test support: every case runs the runtime's interpreter in a forked child,
// so each one gets a fresh process with its own hooks and its own gate.
#pragma once

#include <Python.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv-py/protocol/audit/channel.h"
#include "qv-py/worker/audit/excuse/attribution.h"
#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/worker/audit/state.h"
#include "testing/cc/in_child.h"
#include "testing/cc/temp_dir.h"

namespace qv::testing {

namespace fs = std::filesystem;

inline std::string runtime_dir() { return QV_RUNTIME_DIR; }

// The worker always points the bytecode cache at a folder the engine chose.
inline bool init_interpreter(const std::string& pycache_prefix) {
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  std::string exe = runtime_dir() + "/bin/python3.11";
  bool ok = !PyStatus_Exception(PyConfig_SetBytesString(&config, &config.executable, exe.c_str())) &&
            !PyStatus_Exception(PyConfig_SetBytesString(&config, &config.pycache_prefix, pycache_prefix.c_str()));
  config.write_bytecode = 0;
  config.install_signal_handlers = 0;
  if (ok) ok = !PyStatus_Exception(Py_InitializeFromConfig(&config));
  PyConfig_Clear(&config);
  return ok;
}

// Runs `code` compiled under `filename` in __main__; gives the text of its
// variable `result`, or "raised <type> <args>" when it raised.
inline std::string run_python(const std::string& code, const std::string& filename) {
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  PyObject* compiled = Py_CompileString(code.c_str(), filename.c_str(), Py_file_input);
  PyObject* done = compiled ? PyEval_EvalCode(compiled, globals, globals) : nullptr;
  Py_XDECREF(compiled);
  if (!done) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    std::string text = "raised ";
    text += type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "?";
    PyObject* args = value ? PyObject_GetAttrString(value, "args") : nullptr;
    PyObject* repr = args ? PyObject_Repr(args) : nullptr;
    if (repr) text += std::string(" ") + PyUnicode_AsUTF8(repr);
    Py_XDECREF(repr);
    Py_XDECREF(args);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Clear();
    return text;
  }
  Py_DECREF(done);
  PyObject* result = PyDict_GetItemString(globals, "result");
  if (!result) return "<no result>";
  PyObject* text = PyObject_Str(result);
  std::string out = text ? PyUnicode_AsUTF8(text) : "<unprintable>";
  Py_XDECREF(text);
  return out;
}

// One worker-like run: hooks installed before the interpreter, the gate armed
// after start-up, then user code compiled under the strategy's file name.
struct RunSpec {
  fs::path project;
  std::optional<std::map<std::string, std::string>> module_sha256;
  std::optional<std::string> pycache_prefix;  // a fresh, empty folder when not given
  std::optional<std::string> run_folder;
  std::vector<std::string> site_dirs;
  bool audit = true;
  bool gate = true;
  bool arm = true;
  bool store_boundary = true;
  std::string setup;  // Python run before arming, as the bootstrap would
  std::string code;   // Python run as user code; sets `result`; AUDIT_FD names the audit pipe
};

struct Outcome {
  std::string result;
  std::string refusal;  // kind + " " + path of the first refusal, or ""
  AuditReport report;
};

inline Outcome run(const RunSpec& spec) {
  TempDir run_dir;
  const std::string pycache = spec.pycache_prefix.value_or((run_dir.path() / "pycache").string());
  auto channel = AuditChannel::make(std::nullopt);
  if (!channel) return {};
  const int write_fd = channel->write_fd();
  ChildOutput child = run_in_child([&]() -> std::string {
    if (spec.audit) {
      audit::Settings settings;
      settings.key = channel->key();
      settings.tag = audit::make_tag();
      settings.site_dirs = spec.site_dirs;
      settings.code_dir = spec.project.string();
      settings.run_folder = spec.run_folder;
      settings.pycache = pycache;
      settings.fd = write_fd;
      if (!audit::install(std::move(settings))) return "audit install failed";
    }
    if (spec.gate) {
      code_gate::Settings settings;
      settings.project_root = spec.project.string();
      settings.pycache_prefix = pycache;
      settings.module_sha256 = spec.module_sha256;
      if (!code_gate::install(std::move(settings))) return "gate install failed";
    }
    if (!init_interpreter(pycache)) return "interpreter failed";
    if (!spec.setup.empty()) {
      std::string done = run_python(spec.setup, audit::bootstrap_file_name());
      if (done.starts_with("raised")) return "setup " + done;
    }
    // What the bootstrap does before user code: the boundary (with the
    // recording hook held off), then the gate.
    if (spec.audit && spec.store_boundary) {
      audit::set_in_hook(true);
      excuse::store_import_boundary();
      audit::set_in_hook(false);
    }
    if (spec.gate && spec.arm) {
      if (!code_gate::arm(spec.site_dirs, std::nullopt)) return "arm " + run_python("raise", "<x>");
    }
    std::string code = spec.code;
    for (size_t at; (at = code.find("AUDIT_FD")) != std::string::npos;) code.replace(at, 8, std::to_string(write_fd));
    std::string result = run_python(code, (spec.project / "strategy.py").string());
    if (spec.audit) audit::seal();
    std::string refusal;
    if (auto first = code_gate::first_refusal()) refusal = std::string(first->kind_word()) + " " + first->path;
    return result + "\n" + refusal;
  }).value_or(ChildOutput{});
  Outcome outcome;
  auto split = child.text.find('\n');
  outcome.result = child.text.substr(0, split);
  if (split != std::string::npos) outcome.refusal = child.text.substr(split + 1);
  // A crash in the hooks shows as the result, so every comparison names it.
  if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0)
    outcome.result = "child ended abnormally (wait status " + std::to_string(child.status) + ")";
  outcome.report = std::move(*channel).finish();
  return outcome;
}

}  // namespace qv::testing
