// Arming: once the interpreter's own start-up imports are done, fix what the
// gate compares against for the rest of the process.
#include <algorithm>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/worker/audit/gate/arg_paths.h"
#include "qv-py/worker/audit/gate/fork_exec.h"
#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/protocol/audit/paths.h"
#include "qv-py/worker/audit/state.h"
#include "qv-sys/os_error.h"

namespace qv::code_gate {

namespace {

// Missing, non-string and empty values all give null, so the callers in arm simply skip that
// entry.
std::optional<std::string> sys_text(const char* name) {
  PyObject* value = PySys_GetObject(name);  // borrowed
  if (!value || !PyUnicode_Check(value)) return std::nullopt;
  auto text = plain(value);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

void add_forms(std::vector<std::string>& out, std::string_view path) {
  for (auto& form : audit::both_forms(lexical(path))) out.push_back(std::move(form));
}

// Rejoining the components drops the leading slash: "/usr/lib/python3.11" becomes
// "usr/lib/python3.11". A bytecode tree mirrors absolute source folders below its root, so the
// allow and deny lists need this form.
std::string strip_root(std::string_view path) {
  std::string out;
  for (auto part : audit::components(path)) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Null means that no bytecode tree is used, which does not make arming fail. A tree is accepted
// only if one of the gate's bytecode folders is exactly an interpreter prefix plus "/pyc".
std::optional<PycTree> bytecode_tree(const Gate& g, const std::vector<std::string>& prefixes,
                                     const std::vector<std::string>& runtime) {
  PyObject* implementation = PySys_GetObject("implementation");  // borrowed
  PyObject* tag = implementation ? PyObject_GetAttrString(implementation, "cache_tag") : nullptr;
  if (!tag) {
    // An interpreter without a cache tag is a valid case here, so the look-up's error must not
    // stay pending.
    PyErr_Clear();
    return std::nullopt;
  }
  auto tag_text = audit::utf8(tag);
  Py_DECREF(tag);
  if (!tag_text) return std::nullopt;
  for (const auto& prefix : prefixes) {
    const std::string joined = prefix + "/pyc";
    bool matches = false;
    for (const auto& folder : g.pycache_forms) matches = matches || audit::same_path(joined, folder);
    if (!matches) continue;
    auto real_prefix = audit::canonical(prefix);
    if (!real_prefix) return std::nullopt;
    const std::string expected = *real_prefix + "/pyc";
    auto real_tree = audit::canonical(joined);
    // Catches a "pyc" entry that is itself a link: if "/opt/rt/pyc" resolves to "/data/x", that
    // differs from the expected "/opt/rt/pyc" and no tree is returned.
    if (!real_tree || !audit::same_path(*real_tree, expected)) return std::nullopt;
    PycTree tree;
    tree.sources = g.pycache_forms;
    tree.root = *real_tree;
    for (const auto& folder : runtime) tree.allow.push_back(strip_root(folder));
    for (const auto& folder : g.project_forms) tree.deny.push_back(strip_root(folder));
    tree.ending = "." + *tag_text + ".pyc";
    return tree;
  }
  return std::nullopt;
}

bool fail(const std::string& message) {
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  return false;
}

}  // namespace

// Builds the state privately, publishes the pointer with one compare-exchange, wraps the process
// primitive and raises the flag last. Needs the GIL and an installed gate with at least one
// project form.
bool arm(const std::vector<std::string>& site_dirs, const std::optional<std::string>& python_executable) {
  Gate* g = gate();
  if (!g) return fail("the code gate is not installed");

  auto state = std::make_unique<Armed>();
  std::vector<std::string> prefixes;
  for (const char* name : {"prefix", "base_prefix", "exec_prefix", "base_exec_prefix"})
    if (auto text = sys_text(name)) add_forms(prefixes, *text);
  // `prefixes` stays apart from the site folders added below, so a site folder can never qualify
  // as the home of the bytecode tree.
  state->runtime = prefixes;
  for (const auto& dir : site_dirs)
    if (!dir.empty()) add_forms(state->runtime, dir);
  // std::unique drops adjacent repeats only, so the sort has to come first. Repeats are normal:
  // outside a virtual environment "prefix" and "base_prefix" are equal.
  std::sort(state->runtime.begin(), state->runtime.end());
  state->runtime.erase(std::unique(state->runtime.begin(), state->runtime.end()), state->runtime.end());

  state->pyc = bytecode_tree(*g, prefixes, state->runtime);

  std::vector<std::string> programs;
  if (auto exe = sys_text("executable")) programs.push_back(*exe);
  if (auto base = sys_text("_base_executable")) programs.push_back(*base);
  if (python_executable) programs.push_back(*python_executable);
  // Resolves to the binary that is running now, whatever the `sys` attributes say.
  programs.push_back("/proc/self/exe");
  for (const auto& program : programs)
    if (auto real = audit::canonical(program)) state->interpreters.push_back(*real);

  const std::string& project = g->project_forms.front();
  // The descriptor keeps referring to this folder even if its path is later renamed or replaced,
  // and O_CLOEXEC closes it in children that exec.
  state->project_dir = open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state->project_dir < 0) return fail(sys::failure_text("cannot open the project folder", errno));

  PyObject* io = PyImport_ImportModule("_io");
  if (io) {
    state->open_fn = PyObject_GetAttrString(io, "open");
    state->bytes_io = PyObject_GetAttrString(io, "BytesIO");
    Py_DECREF(io);
  }
  PyObject* sys = PyImport_ImportModule("sys");
  if (sys) {
    state->audit_fn = PyObject_GetAttrString(sys, "audit");
    Py_DECREF(sys);
  }
  if (!state->open_fn || !state->bytes_io || !state->audit_fn) {
    close(state->project_dir);
    // The failed import or attribute look-up has already set the Python error.
    return false;
  }

  Armed* expected = nullptr;
  Armed* stored = state.get();
  // Just one call can replace the null pointer. A later one closes its own descriptor, and the
  // unique_ptr frees its state.
  if (!g->armed.compare_exchange_strong(expected, stored, std::memory_order_acq_rel)) {
    close(state->project_dir);
    return fail("the code gate was armed twice");
  }
  state.release();  // lives for the process, as the hooks read it without locks
  // Arming is part of the bootstrap's set-up: the tripwire watches from here
  // on even where the import boundary was never stored.
  audit::start_watching();
  // Must precede the flag: this call imports `_posixsubprocess`, an import that the armed gate
  // refuses when the module is not loaded yet.
  if (!wrap_fork_exec()) return false;
  g->armed_flag.store(true, std::memory_order_seq_cst);
  return true;
}

}  // namespace qv::code_gate
