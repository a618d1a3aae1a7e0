// The gate's process-wide state and its installation before the interpreter.
#include <atomic>

#include "qv-py/worker/audit/gate/arg_paths.h"
#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/protocol/audit/paths.h"

namespace qv::code_gate {

namespace {

// Null until install() publishes a gate. The exchange there can succeed just once, and a published
// gate is not freed here, so a pointer from gate() can be kept without a lock.
std::atomic<Gate*> g_gate{nullptr};
// Per thread, so work inside the gate on one thread does not switch off the checks for another.
thread_local bool t_in_gate = false;

void add_forms(std::vector<std::string>& out, std::string_view path) {
  out.push_back(lexical(path));
  for (auto& form : audit::both_forms(path)) out.push_back(std::move(form));
}

// Returns null with the Python error set when the argument is not a path. Without an installed
// gate the answer is False, not an error.
PyObject* is_project_source(PyObject*, PyObject* path) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path, &converted)) return nullptr;
  std::string raw(PyBytes_AS_STRING(converted), static_cast<size_t>(PyBytes_GET_SIZE(converted)));
  Py_DECREF(converted);
  Gate* g = gate();
  bool yes = false;
  if (g) {
    if (auto rel = project_rel(*g, lexical(raw))) {
      std::string ext = suffix(*rel);
      yes = ext == "py" || ext == "pyw";
    }
  }
  return PyBool_FromLong(yes);
}

// Static because PyCFunction_New keeps a pointer to this definition instead of copying it.
PyMethodDef g_project_source_def = {"is_project_source", &is_project_source, METH_O,
                                    "Whether a path is a project source file the code gate serves."};

}  // namespace

// The gate is filled completely before the exchange publishes it, since readers take no lock on
// these fields. A second call finds a non-null pointer, drops its own gate and returns false
// without touching the hooks.
bool install(Settings settings) {
  auto* g = new Gate;
  g->module_sha256 = std::move(settings.module_sha256);
  add_forms(g->project_forms, settings.project_root);
  if (settings.pycache_prefix) add_forms(g->pycache_forms, *settings.pycache_prefix);
  Gate* expected = nullptr;
  if (!g_gate.compare_exchange_strong(expected, g)) {
    delete g;
    return false;
  }
  if (PyFile_SetOpenCodeHook(&open_code, nullptr) != 0) return false;
  return PySys_AddAuditHook(&veto, nullptr) == 0;
}

Gate* gate() { return g_gate.load(std::memory_order_acquire); }

// Null means either no gate or a gate that has not been given its armed state yet; callers treat
// both alike.
const Armed* armed() {
  Gate* g = gate();
  return g ? g->armed.load(std::memory_order_acquire) : nullptr;
}

bool in_gate() { return t_in_gate; }
void set_in_gate(bool value) { t_in_gate = value; }

PyObject* project_source_fn() { return PyCFunction_New(&g_project_source_def, nullptr); }

}  // namespace qv::code_gate
