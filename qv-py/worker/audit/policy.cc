/*
 * Turns the interpreter's audit events into hits in two steps. candidate() picks events by name
 * and copies the arguments a rule will need, without looking at any folder; judge() then resolves
 * the paths and holds them against a Policy, giving a Hit or nothing when the rule is met. Some
 * events are hits by name alone and pass through judge() unchanged. build_policy() has to run
 * first, with a live interpreter, because the runtime's folders are read from sys.
 */
#include "qv-py/worker/audit/policy.h"

#include <algorithm>
#include <array>

#include "qv-py/protocol/audit/paths.h"
#include "qv-py/worker/audit/state.h"

namespace qv::audit {

namespace {

// The array sizes are written out by hand. A size larger than the names given would leave empty
// entries at the end, which one_of would match against an empty name.
constexpr std::array<std::string_view, 9> kProcEvents = {
    "os.exec",         "os.fork",          "os.forkpty",       "os.spawn", "os.posix_spawn", "os.system",
    "pty.spawn",       "subprocess.Popen", "_posixsubprocess.fork_exec"};

// Compared as whole names, unlike the socket events: a ctypes event that is not listed here gives
// no candidate.
constexpr std::array<std::string_view, 13> kNativeEvents = {
    "ctypes.dlopen",        "ctypes.dlsym",      "ctypes.dlsym/handle", "ctypes.cdata",   "ctypes.cdata/buffer",
    "ctypes.cast",          "ctypes.memset",     "ctypes.memmove",      "ctypes.addressof", "ctypes.string_at",
    "ctypes.wstring_at",    "ctypes.call_function", "ctypes.PyObj_FromPtr"};

constexpr std::array<std::string_view, 7> kIntrospectEvents = {
    "sys._getframe", "sys._getframemodulename", "sys.settrace",          "sys.setprofile",
    "gc.get_objects", "gc.get_referrers",       "cpython.PyInterpreterState_New"};

// Held against the attribute name in object.__getattr__, not against the event name. Reading an
// attribute that is not listed gives no candidate.
constexpr std::array<std::string_view, 12> kFrameAttributes = {
    "tb_frame", "f_locals", "gi_frame", "cr_frame", "ag_frame", "f_builtins",
    "f_globals", "f_code",  "f_back",   "gi_code",  "cr_code",  "ag_code"};

template <size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<Candidate> hit(Class cls, std::string text) {
  Candidate c;
  c.kind = Candidate::Kind::Hit;
  c.cls = cls;
  c.text = std::move(text);
  return c;
}

// The fallback for events recorded by name alone.
std::optional<Candidate> introspect(std::string_view event) { return hit(Class::Introspect, std::string(event)); }

// Both forms are needed because the rules compare differently. With a prefix /opt/py that links to
// /srv/py, an open is resolved first and matches /srv/py, while a compile name is compared as
// written and matches /opt/py.
void add_forms(std::vector<std::string>& out, std::string_view path) {
  for (auto& form : both_forms(path)) out.push_back(std::move(form));
}

// The whole mode has to match, so "r+" does not pass for "r". A mode that is not text never
// matches, which is the case for os.open whatever its flags.
bool text_mode_in(const Arg& mode, std::initializer_list<std::string_view> modes) {
  if (!mode.is_text()) return false;
  return std::find(modes.begin(), modes.end(), mode.text) != modes.end();
}

std::string open_text(const Arg& path) {
  if (path.is_int()) return "open fd " + std::to_string(path.number);
  return "open " + display_path(path);
}

// Case is kept, so mod.PY gives "PY" and is not taken for a Python source. A name that starts with
// its only dot, such as .hidden, has no extension.
std::string extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

// For /p/__pycache__/m.pyc this is "__pycache__"; for a file directly under the root it is empty.
// The result points into the argument, which must outlive it.
std::string_view parent_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  std::string_view parent = path.substr(0, slash);
  auto before = parent.find_last_of('/');
  return before == std::string_view::npos ? parent : parent.substr(before + 1);
}

// The order of the folders matters. The runtime's and the pycache rule settle the case at once, so
// a site folder nested in the project follows the runtime's rule and not the one for code. A
// zoneinfo path opened in another mode goes on to the rules below it.
std::optional<Hit> judge_open(const Candidate& c, const Policy& policy) {
  auto fail = [&] { return Hit{Class::Open, open_text(c.first)}; };
  // An argument that gives no path text cannot be placed in any folder, so it is a hit rather than
  // a pass.
  auto text = policy_path_text(c.first);
  if (!text) return fail();
  std::string path = resolve(*text);
  if (under_any(path, policy.runtime)) {
    if (excuse::read_only(c.second, c.third)) return std::nullopt;
    return fail();
  }
  if (policy.pycache && under(path, *policy.pycache)) {
    if (excuse::read_only(c.second, c.third)) return std::nullopt;
    return fail();
  }
  // The one folder where the mode is not looked at: writing is allowed here.
  if (policy.run_folder && under(path, *policy.run_folder)) return std::nullopt;
  if (under_any(path, policy.zoneinfo) && text_mode_in(c.second, {"r", "rb"})) return std::nullopt;
  if (under(path, policy.code_dir)) {
    // Being in the code folder is not enough. Sources and the bytecode in __pycache__ may be read,
    // while a data file or a .pyc lying elsewhere is a hit even when read.
    std::string ext = extension(path);
    if (ext == "py" || (ext == "pyc" && parent_name(path) == "__pycache__")) {
      if (text_mode_in(c.second, {"r", "rb", "rt", "br", "tr"})) return std::nullopt;
      return fail();
    }
  }
  return fail();
}

// A folder listing passes where a read-only open would: the imports list the
// runtime's and the code's folders. A listing by descriptor follows an open
// that was judged already; a path of None lists the current folder.
std::optional<Hit> judge_list(const Candidate& c, const Policy& policy) {
  if (c.first.is_int()) return std::nullopt;
  auto fail = [&] { return Hit{Class::Open, c.event + " " + (c.first.is_none() ? "." : display_path(c.first))}; };
  auto text = c.first.is_none() ? std::optional<std::string>(".") : policy_path_text(c.first);
  if (!text) return fail();
  const std::string path = resolve(*text);
  // Listing has no mode to check, so the whole code folder may be listed, although opens in it are
  // limited to Python files.
  if (under_any(path, policy.runtime) || under_any(path, policy.zoneinfo) || under(path, policy.code_dir) ||
      (policy.pycache && under(path, *policy.pycache)) || (policy.run_folder && under(path, *policy.run_folder)))
    return std::nullopt;
  return fail();
}

}  // namespace

std::optional<Candidate> candidate(std::string_view event, const Args& args) {
  if (event == "open") {
    Candidate c;
    c.kind = Candidate::Kind::Open;
    c.first = args.get(0);
    c.second = args.get(1);
    c.third = args.get(2);
    return c;
  }
  if (event == "import") {
    Arg name = args.get(0);
    // Tested before the file name, as these modules are hits whether or not the event carries one.
    if (name.is_text() && (name.text == "multiprocessing.shared_memory" || name.text == "_posixshmem"))
      return hit(Class::Cache, "import " + name.text);
    // The import event names a file when an extension module is being loaded, so an import without
    // one is of no interest here.
    Arg file = args.get(1);
    if (!file.is_text()) return std::nullopt;
    Candidate c;
    c.kind = Candidate::Kind::NativeImport;
    c.text = std::move(file.text);
    return c;
  }
  // Both events carry the file name as their second argument, so one rule serves for compile and
  // for a code object built or replaced by hand.
  if (event == "compile" || event == "code.__new__") {
    Arg file = args.get(1);
    if (!file.is_text()) return std::nullopt;
    Candidate c;
    c.kind = Candidate::Kind::Compile;
    c.text = std::move(file.text);
    c.event = std::string(event);
    return c;
  }
  if (event == "os.rename" || event == "os.link") {
    Candidate c;
    c.kind = Candidate::Kind::Move;
    c.event = std::string(event);
    c.first = args.get(0);
    c.second = args.get(1);
    return c;
  }
  if (event == "os.listdir" || event == "os.scandir") {
    Candidate c;
    c.kind = Candidate::Kind::List;
    c.event = std::string(event);
    c.first = args.get(0);
    return c;
  }
  // Recorded by name alone, without their paths, so these are hits inside the run folder too.
  if (event == "os.truncate" || event == "os.symlink" || event == "mmap.__new__")
    return hit(Class::Cache, std::string(event));
  if (event.starts_with("socket.")) return hit(Class::Net, std::string(event));
  if (event.starts_with("winreg.")) return hit(Class::Open, std::string(event));
  if (one_of(event, kProcEvents)) return hit(Class::Proc, std::string(event));
  if (one_of(event, kNativeEvents)) return hit(Class::Native, std::string(event));
  if (event.starts_with("sys.monitoring.") || one_of(event, kIntrospectEvents)) return introspect(event);
  if (event == "object.__getattr__") {
    Arg name = args.get(1);
    if (name.is_text() && one_of(name.text, kFrameAttributes))
      return hit(Class::Introspect, "object.__getattr__ " + name.text);
  }
  return std::nullopt;
}

Policy build_policy(const State& state) {
  Policy policy;
  // In a virtual environment prefix and base_prefix differ and both hold runtime files; outside
  // one they are usually equal, which is where the duplicates removed below come from.
  for (const char* name : {"prefix", "base_prefix", "exec_prefix", "base_exec_prefix"}) {
    PyObject* value = PySys_GetObject(name);  // borrowed
    if (value && PyUnicode_CheckExact(value) && PyUnicode_GET_LENGTH(value) > 0)
      if (auto text = utf8(value)) add_forms(policy.runtime, *text);
  }
  for (const auto& dir : state.site_dirs) add_forms(policy.runtime, dir);
  // std::unique drops equal neighbours alone, so the sort has to come first.
  std::sort(policy.runtime.begin(), policy.runtime.end());
  policy.runtime.erase(std::unique(policy.runtime.begin(), policy.runtime.end()), policy.runtime.end());
  for (const char* dir : {"/usr/share/zoneinfo", "/usr/lib/zoneinfo", "/usr/share/lib/zoneinfo", "/etc/zoneinfo",
                          "/var/db/timezone/zoneinfo"})
    add_forms(policy.zoneinfo, dir);
  // These three are taken over without adding a resolved form. judge() compares resolved paths
  // with them, so State must already hold them resolved.
  policy.run_folder = state.run_folder;
  policy.code_dir = state.code_dir;
  policy.pycache = state.pycache;
  return policy;
}

std::optional<Hit> judge(const Candidate& c, const Policy& policy) {
  switch (c.kind) {
    case Candidate::Kind::Hit:
      return Hit{c.cls, c.text};
    case Candidate::Kind::Open:
      return judge_open(c, policy);
    case Candidate::Kind::NativeImport:
      if (under_any(resolve(c.text), policy.runtime)) return std::nullopt;
      return Hit{Class::Native, "import native " + c.text};
    case Candidate::Kind::Compile:
      // The name is a label and need not exist on disk, so it is compared unresolved. Names the
      // runtime uses for its own code are the ones that hit; 'mine.py' passes.
      if (c.text.starts_with("<frozen ") || c.text.starts_with("<quorvel-bootstrap") ||
          under_any(c.text, policy.runtime))
        return Hit{Class::Forge, c.event + " " + c.text};
      return std::nullopt;
    case Candidate::Kind::List: return judge_list(c, policy);
    case Candidate::Kind::Move: {
      // Both ends must lie in the run folder, since a move out of it writes elsewhere and a move
      // in takes a file from elsewhere. Without a run folder every move is a hit.
      if (policy.run_folder) {
        auto source = policy_path_text(c.first);
        auto target = policy_path_text(c.second);
        if (source && target && under(resolve(*source), *policy.run_folder) &&
            under(resolve(*target), *policy.run_folder))
          return std::nullopt;
      }
      return Hit{Class::Cache, c.event + " " + display_path(c.first) + " " + display_path(c.second)};
    }
  }
  return std::nullopt;
}

}  // namespace qv::audit

namespace qv::excuse {

// A writing letter in the mode decides first. After that integer flags have the last word, and the
// mode alone is enough just when there are none.
bool read_only(const audit::Arg& mode, const audit::Arg& flags) {
  if (mode.is_text() && mode.text.find_first_of("awx+") != std::string::npos) return false;
  if (flags.is_int()) {
    // Without the range check 1 << 33 would pass, as all the bits tested below are clear in it.
    // 0x80000 passes, having none of them set; O_RDWR, which is 2, fails on the access bits.
    std::int64_t value = flags.number;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    // Linux: O_APPEND 0x400, O_CREAT 0x40, O_TRUNC 0x200.
    return (value & 3) == 0 && (value & 0x640) == 0;
  }
  return mode.is_text();
}

}  // namespace qv::excuse
