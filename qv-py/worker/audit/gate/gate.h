// The code gate: an open-code hook that serves project sources only with
// their approved hashes as plain UTF-8, runtime files as they are and cached
// bytecode only from the run's own tree, plus an audit hook that refuses
// foreign native code and new Python processes. Every refusal is recorded, so
// user code that catches the PermissionError still ends the run with it.
#pragma once

#include <Python.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv::code_gate {

struct Refusal {
  enum class Kind { CodeNotSource, CodeOutside, CodingRefused, PythonChildRefused, SourceChanged };
  Kind kind;
  std::string path;  // the path text, or the word that named Python
  std::string expected_sha256;
  std::string sha256;

  // "code_not_source", ...: also the `kind` of the worker's failed answer.
  std::string_view kind_word() const;
  // The text of the raised PermissionError.
  std::string message() const;
};

struct PycTree {
  std::vector<std::string> sources;  // the gate's bytecode folders, as given
  std::string root;                  // the tree's canonical path
  std::vector<std::string> allow;    // relative to the tree
  std::vector<std::string> deny;     // relative to the tree
  std::string ending;                // "." + cache tag + ".pyc"
};

struct Armed {
  std::vector<std::string> runtime;       // sorted, without repeats
  std::vector<std::string> interpreters;  // canonical paths
  std::optional<PycTree> pyc;
  PyObject* open_fn = nullptr;   // _io.open
  PyObject* bytes_io = nullptr;  // _io.BytesIO
  PyObject* audit_fn = nullptr;  // sys.audit
  int project_dir = -1;
};

struct Gate {
  std::optional<std::map<std::string, std::string>> module_sha256;
  std::vector<std::string> project_forms;
  std::vector<std::string> pycache_forms;

  std::mutex refusals_lock;
  std::vector<Refusal> refusals;
  std::mutex served_lock;
  std::set<std::string> served_data;

  std::atomic<Armed*> armed{nullptr};
  std::atomic<bool> armed_flag{false};
};

struct Settings {
  std::string project_root;  // the module copy folder when sandboxed
  std::optional<std::string> pycache_prefix;
  std::optional<std::map<std::string, std::string>> module_sha256;
};

// Fills the gate once per process and installs both hooks; call it before the
// interpreter starts. False when a gate was already set or a call failed.
bool install(Settings settings);

// The gate, or null before install.
Gate* gate();
// The armed state once arming has completed, else null.
const Armed* armed();

// Arms the gate once the interpreter's own start-up imports are done: fixes
// the runtime folders, interpreters, bytecode tree and project folder, wraps
// `_posixsubprocess.fork_exec` and sets the armed flag. False with a Python
// error set on failure.
bool arm(const std::vector<std::string>& site_dirs, const std::optional<std::string>& python_executable);

// Appends a copy of the refusal and sets its PermissionError(13, message, path).
void record(const Refusal& refusal);
// Sets FileNotFoundError(2, "No such file or directory", path).
void not_found(std::string_view path);

// The first recorded refusal: it decides the run whatever the strategy did.
std::optional<Refusal> first_refusal();

// The `is_project_source` function handed to the bootstrap.
PyObject* project_source_fn();

// Per-thread flag, set while the gate does its own work.
bool in_gate();
void set_in_gate(bool value);

// The hooks themselves.
PyObject* open_code(PyObject* path, void* user_data);
int veto(const char* event, PyObject* args, void* user_data);

}  // namespace qv::code_gate
