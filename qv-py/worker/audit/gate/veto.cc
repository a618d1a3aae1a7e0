// The gate's audit hook: refuses foreign native code and new Python processes.
#include <string>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/worker/audit/gate/arg_paths.h"
#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/worker/audit/gate/python_start.h"
#include "qv-py/protocol/audit/paths.h"
#include "qv-sys/utf8.h"

namespace qv::code_gate {

namespace {

Refusal child_refused(std::string word) { return {Refusal::Kind::PythonChildRefused, std::move(word), {}, {}}; }
Refusal outside(std::string text) { return {Refusal::Kind::CodeOutside, std::move(text), {}, {}}; }

// A program that is absent or not plain is left out, but the argument list is still judged and can
// be enough for a refusal.
std::optional<Refusal> judge(const ReadArg& program, PyObject* argument_list, const Armed& armed) {
  std::vector<std::string> programs;
  if (!program.absent && program.is_plain) programs.push_back(program.bytes);
  std::vector<std::string> arguments = plain_list(argument_list);
  if (auto word = python_start(programs, arguments, armed.interpreters)) return child_refused(std::move(*word));
  return std::nullopt;
}

bool under_system_library(std::string_view path) {
  for (const char* dir : {"/usr/lib", "/usr/lib64", "/usr/lib32", "/lib", "/lib64", "/System/Library"})
    for (const auto& form : audit::both_forms(dir))
      if (audit::under(path, form)) return true;
  return false;
}

// Runtime libraries pass first. For a name that resolves, the resolved file decides, so a link in
// a system directory that points elsewhere is foreign.
std::optional<Refusal> library_load(const Gate& g, const Armed& armed, const std::string& name) {
  const std::string l = lexical(name);
  if (in_runtime(armed, l)) return std::nullopt;
  if (auto real = audit::canonical(l)) {
    if (under_system_library(*real)) return std::nullopt;
  } else {
    bool dotdot = false;
    // Searches the name as given, not its lexical form. A path with ".." that cannot be resolved
    // is refused before the system directories are considered.
    for (auto part : audit::components(name)) dotdot = dotdot || part == "..";
    if (dotdot) return foreign(g, l);
    // Accepts a system path with no file behind it, as on macOS, where system libraries can live
    // in the loader's shared cache only.
    if (under_system_library(l)) return std::nullopt;
  }
  return foreign(g, l);
}

// An empty result lets the event go on. Events handled here must also be listed in watched(), or
// they never arrive.
std::optional<Refusal> rules(std::string_view event, PyObject* args, Gate& g, const Armed& armed) {
  if (event == "import") {
    // The file name is absent for an ordinary import and present when an extension module is
    // loaded, so the path judged below is that of native code.
    ReadArg file = read_arg(args, 1);
    if (file.absent) {
      ReadArg module = read_arg(args, 0);
      // Its fork_exec starts processes without an audit event of its own, so a first import after
      // arming is refused.
      if (module.is_plain && module.bytes == "_posixsubprocess") return child_refused("_posixsubprocess");
      return std::nullopt;
    }
    if (!file.is_plain) return outside(file.bytes);
    const std::string l = lexical(file.bytes);
    if (in_runtime(armed, l)) return std::nullopt;
    return foreign(g, l);
  }
  if (event == "compile") {
    ReadArg file = read_arg(args, 1);
    if (file.absent) return std::nullopt;
    if (!file.is_plain) return outside(file.bytes);
    const std::string l = lexical(file.bytes);
    // serve_project adds to this set from whichever thread opens a file, so the lookup needs the
    // lock.
    std::lock_guard lock(g.served_lock);
    if (g.served_data.contains(l)) return foreign(g, l);
    return std::nullopt;
  }
  if (event == "os.exec" || event == "os.posix_spawn" || event == "subprocess.Popen")
    return judge(read_arg(args, 0), audit::event_arg(args, 1), armed);
  // This event has the mode first, which moves the program and its arguments one place along.
  if (event == "os.spawn") return judge(read_arg(args, 1), audit::event_arg(args, 2), armed);
  if (event == "os.system") {
    ReadArg command = read_arg(args, 0);
    if (!command.is_plain) return std::nullopt;
    if (auto word = command_starts_python(audit::decode_replace(command.bytes), armed.interpreters))
      return child_refused(std::move(*word));
    return std::nullopt;
  }
  if (event == "ctypes.dlopen") {
    ReadArg name = read_arg(args, 0);
    if (name.absent) return std::nullopt;
    if (!name.is_plain) return outside(name.bytes);
    // A bare name such as "libm.so.6" is left to the loader's own search; just names with a
    // separator are judged as paths.
    if (name.bytes.find_first_of("/\\") == std::string::npos) return std::nullopt;
    return library_load(g, armed, name.bytes);
  }
  return std::nullopt;
}

bool watched(std::string_view event) {
  return event == "import" || event == "compile" || event == "os.exec" || event == "os.spawn" ||
         event == "os.posix_spawn" || event == "os.system" || event == "ctypes.dlopen" ||
         event == "subprocess.Popen";
}

}  // namespace

// Returning 0 lets the event continue and -1 stops it, which needs a Python error to be set.
// Events raised by the gate's own work on this thread are passed over.
int veto(const char* event, PyObject* args, void*) {
  if (!event || in_gate()) return 0;
  Gate* g = gate();
  const Armed* a = armed();
  if (!g || !a || !g->armed_flag.load(std::memory_order_acquire)) return 0;
  std::string_view name(event);
  if (!watched(name) || !sys::is_utf8(name)) return 0;
  if (!args || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) == 0) return 0;

  set_in_gate(true);
  // An event can arrive while an error is already set. That one must survive, so only an error
  // that appeared during the judging is cleared.
  const bool pending = PyErr_Occurred() != nullptr;
  std::optional<Refusal> refusal;
  try {
    refusal = rules(name, args, *g, *a);
  } catch (...) {
    refusal.reset();
  }
  if (!pending && PyErr_Occurred()) PyErr_Clear();
  // Plain false is right here, because the hook returns early when the flag is already up.
  set_in_gate(false);
  if (!refusal) return 0;
  // Comes after the clearing above, which would otherwise wipe out the PermissionError set here.
  record(*refusal);
  return -1;
}

}  // namespace qv::code_gate
