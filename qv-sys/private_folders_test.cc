#include "qv-sys/private_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "testing/cc/temp_dir.h"

namespace qv::sys {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateFoldersTest, MissingLevelsAreOwnerOnlyAndExistingOnesStayAsTheyAre) {
  testing::TempDir tmp;
  fs::create_directory(tmp / "open");
  fs::permissions(tmp / "open", fs::perms::all);
  ASSERT_TRUE(make_private_folders(tmp / "open/a/b").has_value());
  EXPECT_EQ(mode_of(tmp / "open"), 0777);
  EXPECT_EQ(mode_of(tmp / "open/a"), 0700);
  EXPECT_EQ(mode_of(tmp / "open/a/b"), 0700);
  EXPECT_TRUE(make_private_folders(tmp / "open/a/b").has_value()) << "an existing folder is no error";

  std::ofstream(tmp / "file") << "x";
  EXPECT_EQ(make_private_folders(tmp / "file"), std::unexpected(ENOTDIR));
  EXPECT_EQ(make_private_folders(tmp / "file/below"), std::unexpected(ENOTDIR));
}

}  // namespace
}  // namespace qv::sys
