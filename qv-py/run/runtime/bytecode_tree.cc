#include "qv-py/run/runtime/bytecode_tree.h"

#include <sys/stat.h>

namespace qv::runtime {

namespace fs = std::filesystem;

fs::path pycache_prefix(const fs::path& runtime_folder, const fs::path& run_folder) {
  fs::path tree = runtime_folder / "pyc";
  struct stat st;
  if (::lstat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return run_folder / "pycache";
  fs::path mirror = tree;
  for (const auto& part : runtime_folder.relative_path())
    if (part != "." && part != "..") mirror /= part;
  if (::stat(mirror.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return run_folder / "pycache";
  return tree;
}

}  // namespace qv::runtime
