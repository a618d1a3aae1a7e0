/*
 * Replaces `_posixsubprocess.fork_exec` by a C function that copies the child's arguments and
 * executables, tests the copies for a Python start, and then records a refusal or calls the saved
 * original with those same copies. arm calls wrap_fork_exec before it raises the armed flag, and
 * until the flag is up the wrapper forwards calls untested. The code runs under the GIL, and
 * g_saved has no other lock.
 */
#include "qv-py/worker/audit/gate/fork_exec.h"

#include <Python.h>

#include <string>
#include <vector>

#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/worker/audit/gate/python_start.h"

namespace qv::code_gate {

namespace {

// The replaced primitive, held for the rest of the process. Kept out of the
// wrapper's `__self__`, where user code would find it and call it directly.
PyObject* g_saved = nullptr;

// Iterates `items` once into a new list of bytes, so that what is tested is
// what is passed on.
PyObject* bytes_list(PyObject* items, std::vector<std::string>& out) {
  PyObject* iterator = PyObject_GetIter(items);
  if (!iterator) return nullptr;
  PyObject* list = PyList_New(0);
  if (!list) {
    Py_DECREF(iterator);
    return nullptr;
  }
  while (PyObject* item = PyIter_Next(iterator)) {
    PyObject* path = PyOS_FSPath(item);
    Py_DECREF(item);
    PyObject* bytes = nullptr;
    if (path && PyUnicode_Check(path))
      bytes = PyUnicode_EncodeFSDefault(path);
    else if (path && PyBytes_Check(path))
      bytes = PyBytes_FromStringAndSize(PyBytes_AS_STRING(path), PyBytes_GET_SIZE(path));
    Py_XDECREF(path);
    if (!bytes || PyList_Append(list, bytes) != 0) {
      Py_XDECREF(bytes);
      Py_DECREF(list);
      Py_DECREF(iterator);
      return nullptr;
    }
    // The explicit size keeps embedded NUL bytes, so the tested text is not cut short.
    out.emplace_back(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
  }
  Py_DECREF(iterator);
  // PyIter_Next returns null both at the end and on an error, and only the pending exception tells
  // them apart.
  if (PyErr_Occurred()) {
    Py_DECREF(list);
    return nullptr;
  }
  return list;
}

// Works on a list copy because the argument tuple cannot be changed. With fewer than two arguments
// the loop stops early and the original gets to judge the call.
PyObject* wrapper(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* rebuilt = PySequence_List(args);
  if (!rebuilt) return nullptr;
  std::vector<std::string> lists[2];  // [0] the child's arguments, [1] the executables to try
  for (Py_ssize_t i = 0; i < 2 && i < PyList_GET_SIZE(rebuilt); ++i) {
    PyObject* given = PyList_GET_ITEM(rebuilt, i);
    // None is passed on as it is, and its vector stays empty for the test.
    if (given == Py_None) continue;
    PyObject* list = bytes_list(given, lists[i]);
    if (!list) {
      Py_DECREF(rebuilt);
      return nullptr;
    }
    PyList_SetItem(rebuilt, i, list);  // steals the new list, drops the given one
  }

  Gate* g = gate();
  const Armed* a = armed();
  if (g && a && g->armed_flag.load(std::memory_order_acquire)) {
    if (auto word = python_start(lists[1], lists[0], a->interpreters)) {
      Py_DECREF(rebuilt);
      // record also sets the PermissionError, which the null return then raises in the caller.
      record({Refusal::Kind::PythonChildRefused, std::move(*word), {}, {}});
      return nullptr;
    }
  }
  PyObject* positional = PyList_AsTuple(rebuilt);
  Py_DECREF(rebuilt);
  if (!positional) return nullptr;
  PyObject* result = PyObject_Call(g_saved, positional, kwargs);
  Py_DECREF(positional);
  return result;
}

// METH_KEYWORDS makes Python call with three arguments, so the cast pointer is used with its true
// signature.
PyMethodDef g_wrapper_def = {"fork_exec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&wrapper)),
                             METH_VARARGS | METH_KEYWORDS, nullptr};

}  // namespace

bool wrap_fork_exec() {
  PyObject* module = PyImport_ImportModule("_posixsubprocess");
  if (!module) return false;
  PyObject* saved = PyObject_GetAttrString(module, "fork_exec");
  if (!saved) {
    Py_DECREF(module);
    return false;
  }
  // Without this check a second call would save the wrapper as its own original and recurse
  // without end.
  if (g_saved) {
    Py_DECREF(saved);
    Py_DECREF(module);
    PyErr_SetString(PyExc_RuntimeError, "the process primitive was wrapped twice");
    return false;
  }
  g_saved = saved;
  PyObject* wrapped = PyCFunction_New(&g_wrapper_def, nullptr);
  if (!wrapped || PyObject_SetAttrString(module, "fork_exec", wrapped) != 0) {
    Py_XDECREF(wrapped);
    Py_DECREF(module);
    return false;
  }
  Py_DECREF(module);
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  PyObject* subprocess = modules ? PyDict_GetItemString(modules, "subprocess") : nullptr;
  // `subprocess` binds the function to a name of its own at import, so changing the primitive's
  // module would not reach a copy that is already loaded. A later import picks up the wrapper from
  // the module.
  if (subprocess && PyObject_SetAttrString(subprocess, "_fork_exec", wrapped) != 0) {
    Py_DECREF(wrapped);
    return false;
  }
  Py_DECREF(wrapped);
  return true;
}

}  // namespace qv::code_gate
