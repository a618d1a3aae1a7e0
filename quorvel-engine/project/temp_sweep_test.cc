#include "quorvel-engine/project/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qv::methods {
namespace {

namespace fs = std::filesystem;

TEST(TempSweep, RemovesOnlyStaleTemporariesWithinReach) {
  char tmpl[] = "/tmp/qv-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path root = tmpl;
  struct Case {
    std::string rel;
    int age_s;
    bool kept;
  } cases[] = {
      {"sub/.quorvel-tmp-a", 660, false},
      {"sub/.QUORVEL-TMP-b", 660, false},
      {".quorvel/cache/.quorvel-tmp-c", 660, false},
      {"sub/.quorvel-tmp-young", 540, true},
      {"sub/.quorvel-tmp-", 660, false},
      {"sub/.quorvel-tmp", 660, true},
      {"sub/notes.quorvel-tmp-x", 660, true},
      {"1/2/3/4/5/6/.quorvel-tmp-deep6", 660, false},
      {"1/2/3/4/5/6/7/.quorvel-tmp-deep7", 660, true},
      {"sub/.quorvel-tmp-inuse", 3600, true},
  };
  for (const auto& c : cases) {
    fs::create_directories((root / c.rel).parent_path());
    std::ofstream(root / c.rel) << "x";
    fs::last_write_time(root / c.rel, fs::file_time_type::clock::now() - std::chrono::seconds(c.age_s));
  }
  // A link named like a temporary is removed itself, never its target.
  fs::create_symlink(root / "sub/notes.quorvel-tmp-x", root / "sub/.quorvel-tmp-link");
  struct timespec old[2] = {{0, UTIME_OMIT}, {time(nullptr) - 700, 0}};
  utimensat(AT_FDCWD, (root / "sub/.quorvel-tmp-link").c_str(), old, AT_SYMLINK_NOFOLLOW);

  sweep_temps(root, {".quorvel-tmp-inuse"});
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.rel), c.kept) << c.rel;
  EXPECT_FALSE(fs::is_symlink(root / "sub/.quorvel-tmp-link"));
  fs::remove_all(root);
}

TEST(TempSweep, StopsOnceItHasSeenFiveThousandEntries) {
  // root/a holds `files` plain files and the folder b with a stale temporary:
  // with 4,990 files b is reached; with 5,000 the count passes 5,000 while a
  // is listed, so b is never entered.
  for (int files : {4990, 5000}) {
    char tmpl[] = "/tmp/qv-sweep-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl;
    fs::create_directories(root / "a/b");
    for (int i = 0; i < files; ++i) std::ofstream(root / "a" / std::to_string(i));
    std::ofstream(root / "a/b/.quorvel-tmp-1") << "x";
    fs::last_write_time(root / "a/b/.quorvel-tmp-1", fs::file_time_type::clock::now() - std::chrono::hours(1));
    sweep_temps(root);
    EXPECT_EQ(fs::exists(root / "a/b/.quorvel-tmp-1"), files == 5000) << files;
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace qv::methods
