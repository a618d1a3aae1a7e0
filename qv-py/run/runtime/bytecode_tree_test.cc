#include "qv-py/run/runtime/bytecode_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace qv::runtime {
namespace {

namespace fs = std::filesystem;

TEST(BytecodeTree, UsedOnlyWhenBuiltForThisInstallLocation) {
  fs::path base = fs::temp_directory_path() / ("qv-pyc-" + std::to_string(getpid()));
  fs::path runtime = base / "python";
  fs::path run = base / "run";
  fs::create_directories(runtime);
  EXPECT_EQ(pycache_prefix(runtime, run), run / "pycache");  // no tree

  fs::create_directories(runtime / "pyc" / "elsewhere/python");
  EXPECT_EQ(pycache_prefix(runtime, run), run / "pycache");  // built for another place

  fs::create_directories(runtime / "pyc" / runtime.relative_path());
  EXPECT_EQ(pycache_prefix(runtime, run), runtime / "pyc");

  // A tree that is a link is not trusted.
  fs::rename(runtime / "pyc", base / "real-pyc");
  fs::create_directory_symlink(base / "real-pyc", runtime / "pyc");
  EXPECT_EQ(pycache_prefix(runtime, run), run / "pycache");
  fs::remove_all(base);
}

TEST(BytecodeTree, TheBuildRuntimeHasOne) {
  fs::path runtime = fs::canonical(QV_RUNTIME_DIR);
  EXPECT_EQ(pycache_prefix(runtime, "/nonexistent"), runtime / "pyc");
  EXPECT_TRUE(fs::exists(runtime / "pyc" / "usr/lib/python3.11/os.cpython-311.pyc"));
}

}  // namespace
}  // namespace qv::runtime
