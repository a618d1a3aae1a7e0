/*
 * Turns a refusal into its kind word, its user message and a pending Python exception, and keeps
 * the list of refusals in the gate. Callers use record() for a refusal and not_found() for a
 * missing file, then return their own failure value, since both only set the error. The list is
 * shared between threads and is read and written under refusals_lock.
 */
#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/protocol/audit/refusal_text.h"

namespace qv::code_gate {

std::string_view Refusal::kind_word() const {
  switch (kind) {
    case Kind::CodeNotSource: return "code_not_source";
    case Kind::CodeOutside: return "code_outside";
    case Kind::CodingRefused: return "coding_refused";
    case Kind::PythonChildRefused: return "python_child_refused";
    case Kind::SourceChanged: return "source_changed";
  }
  // Reached only if kind holds a value outside the enumeration.
  return "code_outside";
}

std::string Refusal::message() const {
  if (kind == Kind::SourceChanged) return path + " is not the code the user approved for this run";
  return refusal_text(kind_word(), path);
}

namespace {

// Builds the error from number, text and file name, so Python code can read errno, strerror and
// filename. Invalid UTF-8 is replaced instead of failing the call.
void set_os_error(PyObject* type, int code, const std::string& message, std::string_view path) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  PyObject* where = PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), "replace");
  PyObject* args = (text && where) ? Py_BuildValue("(iOO)", code, text, where) : nullptr;
  Py_XDECREF(text);
  Py_XDECREF(where);
  if (!args) return;  // the error of the failed build stays set
  PyObject* error = PyObject_Call(type, args, nullptr);
  Py_DECREF(args);
  if (!error) return;
  // Takes the type from the finished object so that type and value agree.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
}

}  // namespace

// The lock is released before Python objects are created. Without a gate nothing is stored, but
// the error is still raised.
void record(const Refusal& refusal) {
  if (Gate* g = gate()) {
    std::lock_guard lock(g->refusals_lock);
    g->refusals.push_back(refusal);
  }
  set_os_error(PyExc_PermissionError, 13, refusal.message(), refusal.path);
}

void not_found(std::string_view path) { set_os_error(PyExc_FileNotFoundError, 2, "No such file or directory", path); }

// Returns a copy, which stays valid after the lock is released and the list grows.
std::optional<Refusal> first_refusal() {
  Gate* g = gate();
  if (!g) return std::nullopt;
  std::lock_guard lock(g->refusals_lock);
  if (g->refusals.empty()) return std::nullopt;
  return g->refusals.front();
}

}  // namespace qv::code_gate
