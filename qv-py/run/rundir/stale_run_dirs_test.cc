/*
 * Runs both sweeps over folders built to differ from a removable one in a chosen respect, such as
 * age, name, owner, lease or being a link. The age sweep is also reached through
 * TempRunDir::create_in, which calls it before making a folder. The other sweep goes by the
 * process id and time in the name, so that test forks a child and reaps it to get the id of an
 * ended process. Both main tests end by reading a file outside the base, which a followed link
 * could have damaged.
 */
#include "qv-py/run/rundir/stale_run_dirs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qv-py/run/rundir/temp_run_dir.h"
#include "testing/cc/temp_dir.h"

namespace qv::rundir {
namespace {

namespace fs = std::filesystem;

// Last changed two hours ago.
void age(const fs::path& path) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  // 7200 seconds is well past the default limit of 600, so age no longer protects the entry.
  times[0].tv_sec -= 7200;
  // The second element is the modification time, the one that the sweep compares.
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The folder a killed engine left: the project's code, a deep tree and a
// link out that the removal must not follow.
fs::path left_behind(const fs::path& base, const std::string& name, const fs::path& outside) {
  fs::path dir = base / name;
  fs::create_directories(dir / "pkg/deeper");
  std::ofstream(dir / "pkg/strategy.py") << "def strategy(df): return df\n";
  fs::create_symlink(outside, dir / "pkg/out");
  // Comes last because adding entries to a folder renews its modification time.
  age(dir);
  return dir;
}

class StaleRunDirs : public ::testing::Test {
 protected:
  StaleRunDirs() {
    fs::create_directory(base_);
    std::ofstream(outside_) << "keep";
  }
  // Must stay declared before base_ and outside_, whose initialisers use it; the constructor body
  // runs after all three are set.
  testing::TempDir dir_;
  fs::path base_ = dir_ / "base";
  fs::path outside_ = dir_ / "outside.txt";
};

TEST_F(StaleRunDirs, RemovesOnlyOldUnleasedFoldersOfThisUser) {
  // The age sweep looks only at the "quorvel-run-" prefix, so the numbers need not belong to a
  // real process.
  fs::path stale = left_behind(base_, "quorvel-run-1-2-3", outside_);
  fs::path young = base_ / "quorvel-run-4-5-6";
  fs::create_directory(young);
  // Shares "quorvel-run" but not the dash after it, so the prefix does not match.
  fs::path other_name = left_behind(base_, "quorvel-runner", outside_);
  fs::path other_kind = left_behind(base_, "qv-probe-abc", outside_);
  fs::create_directory_symlink(stale.parent_path().parent_path(), base_ / "quorvel-run-link");
  std::ofstream(base_ / "quorvel-run-file") << "x";
  age(base_ / "quorvel-run-file");
  fs::path foreign;
  // Giving a folder to another user takes root, so this case is left out otherwise.
  if (geteuid() == 0) {
    foreign = left_behind(base_, "quorvel-run-7-8-9", outside_);
    ASSERT_EQ(lchown(foreign.c_str(), 65534, 65534), 0);
  }

  // An optional lets the test end the lease at a chosen moment below.
  std::optional<TempRunDir> leased;
  {
    // create_in sweeps the base itself, so the stale folder already goes here; the explicit sweep
    // below is the one that meets the leased folder after it has aged.
    auto made = TempRunDir::create_in(base_);
    ASSERT_TRUE(made);
    // The move empties the path in `made`, whose destructor then removes nothing at the end of
    // this scope.
    leased.emplace(std::move(*made));
  }
  // Now old enough to be swept, the folder is kept by its shared lock alone, which makes the
  // sweep's non-blocking exclusive lock fail.
  age(leased->path());
  sweep_stale_run_dirs(base_);

  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  // symlink_status looks at the entry itself, so the link is checked and not its target.
  for (const fs::path& kept : {young, other_name, other_kind, leased->path(), base_ / "quorvel-run-link",
                               base_ / "quorvel-run-file"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::exists(foreign)) << "another user's folder stays";
  }
  std::ifstream in(outside_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  // Once its run ends, the folder goes with it; a younger one ages into the sweep.
  fs::path was_leased = leased->path();
  leased.reset();
  EXPECT_FALSE(fs::exists(was_leased));
  // With an age of zero the young folder loses the one thing that kept it.
  sweep_stale_run_dirs(base_, std::chrono::seconds(0));
  EXPECT_FALSE(fs::exists(young));
}

// Every new run folder sweeps its base first.
TEST_F(StaleRunDirs, MakingARunFolderSweepsItsBase) {
  fs::path stale = left_behind(base_, "quorvel-run-10-11-12", outside_);
  auto made = TempRunDir::create_in(base_);
  ASSERT_TRUE(made);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_directory(made->path()));
}

// The making time in a folder's name, nanoseconds since 1970.
std::string ns_at(std::chrono::system_clock::time_point when) {
  // The same unit as in the folder names, so the sweep can parse it back.
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

TEST_F(StaleRunDirs, AtStartTheFoldersOfEnginesThatNoLongerRunGoWhateverTheirAge) {
  const auto now = std::chrono::system_clock::now();
  const std::string me = std::to_string(getpid());
  // An engine that ended: a child of this test, reaped.
  const pid_t gone = fork();
  // _exit ends the child at once, without running the test program's exit handlers or flushing its
  // copied buffers.
  if (gone == 0) _exit(0);
  // Until it is reaped, an ended child still occupies its process id.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  // Made just now and never aged: this sweep goes by the maker, not by the modification time.
  fs::path fresh_dead = base_ / ("quorvel-run-" + dead + "-" + ns_at(now) + "-0");
  fs::create_directories(fresh_dead / "set-1");
  std::ofstream(fresh_dead / "set-1/fill") << std::string(1 << 16, 'x');
  fs::create_symlink(outside_, fresh_dead / "out");
  // This process's id, but named before this process began: another engine's.
  fs::path reused = base_ / ("check-" + me + "-" + ns_at(now - std::chrono::hours(24 * 365 * 30)) + "-3");
  // The named time lies about 30 years back, before this process started, so the id alone must not
  // count as a live maker.
  fs::create_directory(reused);
  // Live: this process's own, named now.
  fs::path live = base_ / ("quorvel-run-" + me + "-" + ns_at(now) + "-1");
  fs::create_directory(live);
  fs::path live_check = base_ / ("check-" + me + "-" + ns_at(now) + "-2");
  fs::create_directory(live_check);
  // Names of no such folder, a link, another kind, and another user's.
  fs::path other_kind = base_ / ("qv-probe-" + dead + "-" + ns_at(now) + "-0");
  fs::create_directory(other_kind);
  // The second field, "x", is not a number, so maker_of gives nothing although the process is
  // gone.
  fs::path odd_name = base_ / ("quorvel-run-" + dead + "-x-0");
  fs::create_directory(odd_name);
  // The name is fully valid and its process is gone, so only the refusal to open links keeps this
  // entry. The target is never created, which does not matter to the check below.
  fs::create_directory_symlink(dir_ / "elsewhere", base_ / ("quorvel-run-" + dead + "-" + ns_at(now) + "-9"));
  fs::path foreign;
  if (geteuid() == 0) {
    // Differs from fresh_dead in its owner, which is what must keep it.
    foreign = base_ / ("quorvel-run-" + dead + "-" + ns_at(now) + "-7");
    fs::create_directory(foreign);
    ASSERT_EQ(lchown(foreign.c_str(), 65534, 65534), 0);
  }

  // The kinds are given without the dash; maker_of asks for it right after the kind.
  auto removed = sweep_dead_engines_run_dirs(base_, {"quorvel-run", "check"});
  // Folder listings come in no fixed order, so both sides are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  std::vector<fs::path> want = {fresh_dead, reused};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  for (const fs::path& kept : {live, live_check, other_kind, odd_name}) EXPECT_TRUE(fs::is_directory(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(base_ / ("quorvel-run-" + dead + "-" + ns_at(now) + "-9")));
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::exists(foreign)) << "another user's folder stays";
  }
  std::ifstream in(outside_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
}  // namespace qv::rundir
