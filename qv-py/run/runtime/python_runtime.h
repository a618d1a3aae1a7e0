// The probed Python runtime a run uses, copied by value.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::runtime {

struct PythonRuntime {
  std::filesystem::path executable;  // the interpreter program of the choice
  std::filesystem::path home;        // the runtime's sys.base_prefix
  std::vector<std::filesystem::path> site_dirs;
  std::string version;
  bool magic_is_utf8 = false;

  // The runtime folder the interpreter belongs to (<prefix>/python).
  std::filesystem::path folder() const { return executable.parent_path().parent_path(); }
};

}  // namespace qv::runtime
