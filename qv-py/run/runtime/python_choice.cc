#include "qv-py/run/runtime/python_choice.h"

#include <sys/stat.h>

#include <system_error>

namespace qv::runtime {

namespace fs = std::filesystem;

std::optional<fs::path> bundle_python(const fs::path& engine) {
  if (!engine.has_relative_path()) return std::nullopt;
  fs::path folder = engine.parent_path();
  if (folder == engine || !folder.has_relative_path()) return std::nullopt;
  fs::path prefix = folder.parent_path();
  if (prefix.empty()) return std::nullopt;
  return prefix / "python" / "bin" / kInterpreterName;
}

fs::path bundle_home(const fs::path& interpreter) { return interpreter.parent_path().parent_path(); }

bool PythonChoice::is_regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PythonChoice PythonChoice::choose(const std::optional<fs::path>& engine, const FileTest& test) {
  if (engine) {
    if (auto shipped = bundle_python(*engine); shipped && test(*shipped)) return PythonChoice(Shipped{*shipped});
  }
  return PythonChoice(Missing{kMissingMessage});
}

PythonChoice PythonChoice::at_start() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  std::optional<fs::path> engine;
  if (!ec) engine = exe;
  return choose(engine, is_regular_file);
}

const fs::path* PythonChoice::interpreter() const {
  auto* s = std::get_if<Shipped>(&value_);
  return s ? &s->interpreter : nullptr;
}

const std::string* PythonChoice::missing_message() const {
  auto* m = std::get_if<Missing>(&value_);
  return m ? &m->message : nullptr;
}

}  // namespace qv::runtime
