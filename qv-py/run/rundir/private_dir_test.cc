/*
 * Checks the private base and its run folders on a real file system, in a fresh temporary tree for
 * each test. Most tests plant a link, a loose mode, a deep tree or a swapped folder, then look at
 * the error text or at what is left on disk. Run folders are held in inner scopes, so that the
 * closing brace runs the destructor before the final checks. The last test also covers step() and
 * TempRunDir.
 */
#include "qv-py/run/rundir/private_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qv-py/run/rundir/temp_run_dir.h"
#include "testing/cc/temp_dir.h"

namespace qv::rundir {
namespace {

namespace fs = std::filesystem;

class RunFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(top_ / "home");
    fs::create_directories(top_ / "base");
    // create_directories obeys the umask, which often leaves 0755, and open_at would refuse that.
    fs::permissions(top_ / "base", fs::perms::owner_all, fs::perm_options::replace);
  }
  // Must stay declared before top_, which is initialised from it.
  qv::testing::TempDir dir_;
  fs::path top_ = dir_.path();
};

TEST_F(RunFolders, BaseBelowHomeIsRepairedToOwnerOnly) {
  fs::create_directories(top_ / "home/.cache/quorvel/run");
  fs::permissions(top_ / "home/.cache/quorvel/run", fs::perms(0755), fs::perm_options::replace);
  auto base = PrivateDir::in_home(top_ / "home");
  ASSERT_TRUE(base) << base.error().text();
  EXPECT_EQ(fs::status(top_ / "home/.cache/quorvel/run").permissions(), fs::perms(0700));

  // Loosened again to show the difference: in_home repairs the mode, while open_at refuses the
  // same folder.
  fs::permissions(top_ / "home/.cache/quorvel/run", fs::perms(0755), fs::perm_options::replace);
  auto opened = PrivateDir::open_at(top_ / "home/.cache/quorvel/run");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "the run folder base " + (top_ / "home/.cache/quorvel/run").string() +
                                       " is not this user's private folder");
  EXPECT_EQ(PrivateDir::open_at("rel/base").error().text(), "the run folder base rel/base is not absolute");
}

TEST_F(RunFolders, TheLastStepRefusesALink) {
  fs::create_directories(top_ / "home/.cache/quorvel");
  fs::create_directories(top_ / "elsewhere");
  fs::create_directory_symlink(top_ / "elsewhere", top_ / "home/.cache/quorvel/run");
  auto base = PrivateDir::in_home(top_ / "home");
  ASSERT_FALSE(base);
  // The open itself may report ENOTDIR for a link on Linux; step() turns that into ELOOP.
  EXPECT_EQ(base.error().err, ELOOP);
  // ".cache" itself may be a link.
  fs::remove(top_ / "home/.cache/quorvel/run");
  // The real folder moves out of the home and a link takes its place; in_home then makes a new
  // "run" behind that link.
  fs::rename(top_ / "home/.cache", top_ / "cache-real");
  fs::create_directory_symlink(top_ / "cache-real", top_ / "home/.cache");
  EXPECT_TRUE(PrivateDir::in_home(top_ / "home"));
}

TEST_F(RunFolders, DroppingEmptiesWithoutFollowingLinks) {
  auto base = PrivateDir::open_at(top_ / "base");
  ASSERT_TRUE(base) << base.error().text();
  fs::create_directories(top_ / "outside");
  std::ofstream(top_ / "outside/keep.txt") << "x";
  fs::path made;
  {
    auto run = base->make(Kind::Check);
    ASSERT_TRUE(run) << run.error().text();
    made = run->path();
    EXPECT_TRUE(run->name().starts_with("check-"));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0700));
    // Emptying must unlink this link itself and leave keep.txt behind it alone.
    fs::create_directory_symlink(top_ / "outside", made / "link");
    fs::create_directories(made / "ro/inner");
    std::ofstream(made / "ro/inner/f") << "x";
    // Without write permission here, "inner" could not be removed by an ordinary user until
    // clear_level sets the mode to 0700.
    fs::permissions(made / "ro", fs::perms(0500), fs::perm_options::replace);
    fs::path deep = made;
    // 40 levels exceed kMaxOpenDepth of 32, so one pass is not enough: the 32nd "d" is moved into
    // the run folder and the second pass removes it with the eight below.
    for (int i = 0; i < 40; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "bottom") << "x";
    EXPECT_TRUE(run->recheck());
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(top_ / "outside/keep.txt"));
  EXPECT_TRUE(fs::is_empty(top_ / "base"));
}

TEST_F(RunFolders, AReplacedFolderIsNotRemovedThroughTheBase) {
  auto base = PrivateDir::open_at(top_ / "base");
  ASSERT_TRUE(base);
  fs::path made;
  {
    auto run = base->make(Kind::Run);
    ASSERT_TRUE(run);
    made = run->path();
    std::ofstream(made / "old") << "x";
    // The open descriptor follows the renamed folder, while the old name now leads to a new folder
    // with another inode number.
    fs::rename(made, top_ / "moved");
    fs::create_directory(made);
    auto again = run->recheck();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "run folder " + run->name() + " was moved or replaced");
  }
  EXPECT_TRUE(fs::exists(made));  // the new entry stays
  EXPECT_TRUE(fs::is_empty(top_ / "moved"));  // the old folder was emptied through its descriptor
}

TEST_F(RunFolders, StepAndTemporaryFolders) {
  int dir = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY);
  fs::create_directory_symlink(top_ / "base", top_ / "link");
  EXPECT_EQ(step(dir, "link", true).error(), ELOOP);
  EXPECT_TRUE(step(dir, "link", false));
  // The length is given because a plain literal would end at the NUL and pass just "a".
  EXPECT_EQ(step(dir, std::string("a\0b", 3), false).error(), EINVAL);
  ::close(dir);

  // The sweep that runs first returns quietly when the base cannot be opened, so the error comes
  // from making the folder.
  auto missing = TempRunDir::create_in(top_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "I/O error: create a run folder in " + (top_ / "nope").string() +
                                        ": No such file or directory");
  fs::path kept;
  {
    auto a = TempRunDir::create_in(top_);
    // Making the second folder sweeps the same base; the first survives, being both young and
    // leased.
    auto b = TempRunDir::create_in(top_);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    kept = a->path();
    std::ofstream(kept / "f") << "x";
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace qv::rundir
