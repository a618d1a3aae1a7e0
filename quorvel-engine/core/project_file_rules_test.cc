/*
 * Checks the git name rule on plain strings, and the reserved-folder rules on a real temporary
 * tree with symlinks. The fixture builds that tree afresh for each test, so the tests share no
 * state.
 */
#include "quorvel-engine/core/project_file_rules.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/cc/temp_dir.h"

namespace qv::files {
namespace {

namespace fs = std::filesystem;

TEST(ProjectFileRules, GitFolderSteps) {
  for (const char* in : {".git/config", "a/.GIT/x", "GIT~1/x", "a/.git"}) EXPECT_TRUE(in_git_folder(in)) << in;
  for (const char* out : {".gitignore", "a/.github/x", "git/x", "a.git/x"}) EXPECT_FALSE(in_git_folder(out)) << out;
}

class ReservedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / ".quorvel/cache");
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "home/.config/quorvel");
    // Link targets are relative to the link's own folder: `alias` stays in the root, while
    // `src/up` climbs out of `src` to the same `.quorvel`.
    fs::create_directory_symlink(".quorvel", root_ / "alias");
    fs::create_directory_symlink("../.quorvel", root_ / "src/up");
  }
  // Must be declared before root_, which is initialised from it.
  qv::testing::TempDir dir_;
  fs::path root_ = dir_.path();
};

TEST_F(ReservedFolders, WritesMayNotPassThroughThemByAnyRoute) {
  auto base = root_ / "home/.config/quorvel";
  auto ids = reserved_ids(root_.string(), base, base);
  EXPECT_EQ(ids.size(), 2u);  // .quorvel and the base folder, once
  // `alias/x` passes through the linked folder; `alias` alone, in the list below, does not,
  // because the last step is not walked.
  for (const char* way : {".quorvel/x", "alias/x", "alias/cache/x", "home/.config/quorvel/x"})
    EXPECT_TRUE(passes_reserved(root_.string(), way, ids)) << way;
  // A link that climbs out of its own folder ends this walk; the confined
  // write refuses it as a link.
  for (const char* way : {"src/x", "alias", "src/up/x", "new/dir/x", "x"})
    EXPECT_FALSE(passes_reserved(root_.string(), way, ids)) << way;
  EXPECT_TRUE(passes_reserved(base.string(), "x", ids));  // the root itself
  auto guard = reserved_check(ids);
  auto fd = sys::Fd(open((root_ / ".quorvel").c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(guard(fd.get()));
}

TEST_F(ReservedFolders, WritesNeverCreateTheEngineFolders) {
  EXPECT_TRUE(makes_reserved_folder(root_.string(), "exports/a.py"));
  EXPECT_TRUE(makes_reserved_folder(root_.string(), "Exports/a.py"));
  // The leading `.` step is dropped, so `.QUORVEL` is the first name compared. This line needs a
  // case-sensitive file system: where `.QUORVEL` opens the existing `.quorvel`, the answer is
  // false.
  EXPECT_TRUE(makes_reserved_folder(root_.string(), "./.QUORVEL/a"));
  EXPECT_FALSE(makes_reserved_folder(root_.string(), "exports"));
  EXPECT_FALSE(makes_reserved_folder(root_.string(), ".quorvel/a"));  // exists: the walk refuses it
  EXPECT_FALSE(makes_reserved_folder(root_.string(), "src/exports/a"));
}

}  // namespace
}  // namespace qv::files
