// Serving one code file to the interpreter.
#include <cerrno>
#include <limits>
#include <sys/stat.h>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/worker/audit/gate/arg_paths.h"
#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/protocol/audit/paths.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"
#include "qv-py/fs/beneath_read.h"

namespace qv::code_gate {

namespace {

constexpr long kCloexec = 0x80000;  // O_CLOEXEC on Linux
constexpr size_t kArchiveTail = 131072;

PyObject* open_with(PyObject* open_fn, PyObject* path) { return PyObject_CallFunction(open_fn, "Os", path, "rb"); }

// Used until both the gate and its armed state exist, when there is no saved open function to
// call. Each early return leaves the Python error set.
PyObject* plain_open(PyObject* path) {
  PyObject* io = PyImport_ImportModule("_io");
  if (!io) return nullptr;
  PyObject* fn = PyObject_GetAttrString(io, "open");
  Py_DECREF(io);
  if (!fn) return nullptr;
  PyObject* file = open_with(fn, path);
  Py_DECREF(fn);
  return file;
}

// Decodes with the filesystem encoding and its error handler, so a path that is not valid UTF-8
// can still reach the open function as text.
PyObject* open_path_text(PyObject* open_fn, const std::string& path) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (!text) return nullptr;
  PyObject* file = open_with(open_fn, text);
  Py_DECREF(text);
  return file;
}

// The interpreter reads these bytes and not the file again, so a change on disk after the checks
// cannot change what runs.
PyObject* memory_file(const Armed& armed, std::string_view bytes) {
  PyObject* data = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!data) return nullptr;
  PyObject* file = PyObject_CallOneArg(armed.bytes_io, data);
  Py_DECREF(data);
  return file;
}

// Lets the recording hook see the code open as an "open" event.
bool audit_open(const Armed& armed, PyObject* path) {
  // The flag is down just for the audit call and goes up again before the result is tested, so a
  // hook that raises still leaves this thread marked as inside the gate.
  set_in_gate(false);
  PyObject* done = PyObject_CallFunction(armed.audit_fn, "sOsl", "open", path, "rb", kCloexec);
  set_in_gate(true);
  // A hook raised. Its error stays set, and callers must return null at once without serving
  // anything.
  if (!done) return false;
  Py_DECREF(done);
  return true;
}

// Looks for the signature of a ZIP end record. That record is 22 bytes plus a comment of at most
// 65535, so an archive's end lies within its last 65557 bytes, and the tail searched here covers
// that.
bool holds_archive_end(std::string_view bytes) {
  std::string_view tail = bytes.size() > kArchiveTail ? bytes.substr(bytes.size() - kArchiveTail) : bytes;
  return tail.find(std::string_view("PK\x05\x06", 4)) != std::string_view::npos;
}

bool refused_suffix(const std::string& s) {
  for (const char* bad : {"so", "pyc", "pyo", "pth", "zip", "egg", "whl", "pyz", "pyd", "dylib", "dll"})
    if (s == bad) return true;
  return false;
}

// Returns null so that a caller can return the result directly; record() has already set the
// PermissionError.
PyObject* refuse(Refusal refusal) {
  record(refusal);
  return nullptr;
}

// Serves bytecode from the configured tree. A path that does not exist becomes FileNotFoundError,
// which lets an import go on searching, while an existing file that fails the rules is a refusal.
PyObject* serve_from_tree(const Armed& armed, PyObject* path, const std::string& l,
                          const std::optional<std::string>& c, bool l_exists, bool c_regular) {
  if (!l_exists) {
    if (!audit_open(armed, path)) return nullptr;
    not_found(l);
    return nullptr;
  }
  const auto& tree = armed.pyc;
  bool ok = false;
  // The requested path must sit under a source exactly where its resolved file sits under the
  // root. With root /t and source /s, /s/a/m.pyc pairs with /t/a/m.pyc but not with /t/b/m.pyc.
  // The first source that pairs ends the search, and the deny list wins over the allow list.
  if (tree && c && c_regular && prefix_read(l, tree->ending) && prefix_read(*c, tree->ending)) {
    auto from_root = audit::relative_to(*c, tree->root);
    for (const auto& source : tree->sources) {
      auto from_source = audit::relative_to(l, source);
      if (from_root && from_source && audit::same_path(*from_root, *from_source)) {
        ok = audit::under_any(*from_root, tree->allow) && !audit::under_any(*from_root, tree->deny);
        break;
      }
    }
  }
  // Opens the resolved path that was judged, not the name asked for. Paths that go through open_fn
  // do not call audit_open; the ones that refuse, report a missing file or serve from memory do.
  if (ok) return open_path_text(armed.open_fn, *c);
  if (!audit_open(armed, path)) return nullptr;
  return refuse({Refusal::Kind::CodeOutside, audit::decode_replace(l), {}, {}});
}

// The order matters: the open is audited first, then the suffix and the pin list can refuse before
// anything is read, and the content checks run on the one copy that is later served.
PyObject* serve_project(Gate& g, const Armed& armed, PyObject* path, const std::string& l, const std::string& rel) {
  if (!audit_open(armed, path)) return nullptr;
  const std::string text = rel_text(rel);
  const std::string ext = suffix(rel);
  if (refused_suffix(ext)) return refuse({Refusal::Kind::CodeNotSource, text, {}, {}});
  const bool source = ext == "py" || ext == "pyw";
  const std::string* pinned = nullptr;
  // With pins configured, a source file that is not listed is refused here, unread. Other files
  // may be unlisted and go on.
  if (g.module_sha256) {
    auto it = g.module_sha256->find(text);
    if (it != g.module_sha256->end())
      pinned = &it->second;
    else if (source)
      return refuse({Refusal::Kind::SourceChanged, text, {}, {}});
  }
  // No link, no "..", no second hard link on the way: nothing outside the project.
  auto read = beneath::read_nofollow_in(armed.project_dir, rel, std::numeric_limits<std::uint64_t>::max(),
                                        beneath::never_guard);
  // Two results count as missing: a read that succeeded with no content object, and ENOTDIR, as
  // for a path like a.py/b where a.py is a file. Other read errors are refusals.
  const bool missing = read ? !read->has_value()
                            : read.error().kind == beneath::OpenError::Kind::Io && read.error().io.os_code == ENOTDIR;
  if (missing) {
    not_found(l);
    return nullptr;
  }
  if (!read) return refuse({Refusal::Kind::CodeOutside, text, {}, {}});
  const std::string* bytes = &**read;
  // Tested before the split into source and data, so a .py file with an archive appended is
  // refused as well.
  if (holds_archive_end(*bytes)) return refuse({Refusal::Kind::CodeNotSource, text, {}, {}});
  if (!source) {
    {
      // Remembers the path so that the compile rule in veto.cc can refuse to compile under this
      // file name. The file may be read as data but not turned into code.
      std::lock_guard lock(g.served_lock);
      g.served_data.insert(l);
    }
    return memory_file(armed, *bytes);
  }
  // The hash covers the raw bytes, including a byte-order mark in the file, so it must be taken
  // before the mark is stripped below.
  if (g.module_sha256) {
    std::string actual = sys::sha256_hex(*bytes);
    if (!pinned || actual != *pinned)
      return refuse({Refusal::Kind::SourceChanged, text, pinned ? *pinned : std::string(), actual});
  }
  std::string_view body = *bytes;
  // Drops the file's own mark so that exactly one is served. An 8-byte file goes out as 11 bytes
  // whether or not a mark came before those 8.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!sys::is_utf8(body)) return refuse({Refusal::Kind::CodingRefused, text, {}, {}});
  // A leading byte-order mark makes the interpreter reject any coding line but UTF-8.
  std::string served = "\xEF\xBB\xBF";
  served.append(body);
  return memory_file(armed, served);
}

// Chooses the rule set by location, and the first match wins: bytecode tree, project, runtime,
// then everything else. A cache directory inside the project is therefore judged by the tree
// rules.
PyObject* judge_open(Gate& g, const Armed& armed, PyObject* path_object) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path_object, &converted)) return nullptr;
  std::string raw(PyBytes_AS_STRING(converted), static_cast<size_t>(PyBytes_GET_SIZE(converted)));
  Py_DECREF(converted);

  const std::string l = lexical(raw);
  const std::optional<std::string> c = audit::canonical(l);
  // lstat makes a dangling link count as existing, so it can be refused instead of reported as
  // missing. The second call follows links, because the target has to be a regular file.
  struct stat info {};
  const bool l_exists = lstat(l.c_str(), &info) == 0;
  const bool c_regular = c && stat(c->c_str(), &info) == 0 && S_ISREG(info.st_mode);

  auto in_tree = [&](const std::string& p) {
    if (audit::under_any(p, g.pycache_forms)) return true;
    return armed.pyc && audit::under(p, armed.pyc->root);
  };
  if (in_tree(l) || (c && in_tree(*c))) return serve_from_tree(armed, path_object, l, c, l_exists, c_regular);

  if (auto rel = project_rel(g, l, c)) return serve_project(g, armed, path_object, l, *rel);

  if (auto real = in_runtime(armed, l, c)) {
    // Either name is enough to refuse, so a link cannot hide what it resolves to.
    if (is_bytecode(l) || is_bytecode(*real)) {
      if (!audit_open(armed, path_object)) return nullptr;
      return refuse({Refusal::Kind::CodeOutside, audit::decode_replace(l), {}, {}});
    }
    return open_path_text(armed.open_fn, *real);
  }

  if (!audit_open(armed, path_object)) return nullptr;
  if (l_exists) return refuse({Refusal::Kind::CodeOutside, audit::decode_replace(l), {}, {}});
  not_found(l);
  return nullptr;
}

}  // namespace

PyObject* open_code(PyObject* path, void*) {
  Gate* g = gate();
  const Armed* a = armed();
  if (!g || !a) return plain_open(path);
  // Saved and restored at the end, so a nested open does not clear the flag for the outer one.
  const bool was_in_gate = in_gate();
  set_in_gate(true);
  PyObject* result = nullptr;
  try {
    // Before the flag is raised, and for opens the gate itself causes, the file is opened without
    // judgement. This also stops the gate from recursing into itself.
    if (!g->armed_flag.load(std::memory_order_acquire) || was_in_gate)
      result = open_with(a->open_fn, path);
    else
      result = judge_open(*g, *a, path);
  } catch (...) {
    // A C++ exception must not pass through the interpreter's C frames. A null result also needs a
    // Python error, so one is set unless a failed call already left its own.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the code gate failed");
    result = nullptr;
  }
  set_in_gate(was_in_gate);
  return result;
}

}  // namespace qv::code_gate
