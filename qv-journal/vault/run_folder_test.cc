/*
 * Tests the life of a run folder and the sweep on real folders in a temporary home. The failure
 * tests swap in an OS object with constant random bytes or with one failing write, so that
 * run_folder reaches its error returns. The sweep test fixes the clock and sets each folder's
 * modification time by hand, but takes process ids and start stamps from real processes.
 */
#include "qv-journal/vault/run_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv-journal/vault/run_sweep.h"
#include "qv-journal/vault/vault_fixture.h"
#include "qv-sys/process_stamp.h"
#include "qv-sys/sha256.h"
#include "testing/cc/faulty_os.h"

namespace qv::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::mode_of;
using testing::put_file;

class RunFolderTest : public testing::VaultHome {};

// The same random bytes every time, counting the draws.
class FixedRandomOs : public testing::HomeOs {
 public:
  using HomeOs::HomeOs;
  // The bytes never change, so each new_id call gives the same 32 digits and a retry can't find a
  // fresh name.
  sys::Status random_bytes(std::span<unsigned char> out) override {
    ++draws;
    std::fill(out.begin(), out.end(), 0xab);
    return {};
  }
  int draws = 0;
};

TEST_F(RunFolderTest, AFreshFolderHoldsTheLeaseAndPlaceAndGoesWithItsHandle) {
  Vault v = open_vault();
  fs::path path;
  {
    auto run = run_folder(v);
    ASSERT_TRUE(run.has_value()) << run.error();
    path = run->path();
    EXPECT_EQ(path.parent_path(), v.run_base());
    const std::string name = path.filename().string();
    // "vr-" is 3 characters and the id is 32 hex digits, which makes 35.
    ASSERT_EQ(name.size(), 35u);
    EXPECT_TRUE(name.starts_with("vr-"));
    EXPECT_EQ(mode_of(path), 0700);
    EXPECT_EQ(mode_of(run->place()), 0700);
    EXPECT_EQ(mode_of(path / "lease"), 0600);
    const std::string lease = file_text(path / "lease");
    EXPECT_EQ(lease, R"({"pid":)" + std::to_string(getpid()) + R"(,"start":)" +
                         std::to_string(*sys::process_start_stamp(getpid())) + "}");
    // A file two levels down means that the removal has to be recursive; removing an empty folder
    // would not be enough.
    put_file(run->place() / "deep/data.arrow", "held back");
  }
  EXPECT_FALSE(fs::exists(path)) << "dropping the handle removes the folder and its place";
}

TEST_F(RunFolderTest, EightTakenNamesInARowGiveUp) {
  Vault v = open_vault();
  FixedRandomOs fixed((tmp_ / "home").string());
  sys::ScopedOs swap(fixed);
  // Built from the same sixteen 0xab bytes the fixed OS returns, so this is the name each attempt
  // tries and each mkdir fails with EEXIST.
  fs::create_directory(v.run_base() / ("vr-" + sys::hex(std::string(16, '\xab'))));
  auto run = run_folder(v);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), "no fresh run folder");
  EXPECT_EQ(fixed.draws, 8) << "no ninth attempt";
}

TEST_F(RunFolderTest, ALeaseThatCannotBeWrittenTakesTheFolderWithIt) {
  Vault v = open_vault();
  // The lease is the one file run_folder writes, so the failing write step hits after the folder
  // has been made.
  testing::FaultyOs full({.at = 1, .error = ENOSPC, .kind = testing::FileStep::write, .from_then_on = false, .torn = false}, os_);
  // The swap lasts only as long as the lambda, so the checks below don't run under the failing OS.
  auto run = [&] {
    sys::ScopedOs swap(full);
    return run_folder(v);
  }();
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), "No space left on device (os error 28)");
  // The error return destroyed the VaultRun, and its destructor removed the half-made folder.
  EXPECT_TRUE(fs::is_empty(v.run_base()));
}

// The sweep, at a fixed time, over folders of every kind.
TEST_F(RunFolderTest, SweepRemovesOnlyOldFoldersWithoutALiveOwner) {
  Vault v = open_vault();
  const fs::path run = v.run_base();
  const auto now = std::chrono::system_clock::now();
  // With the clock fixed, the ages are exact however long the test takes, which the cases at 600 s
  // and 600.5 s depend on.
  os_.set_now(now);
  // A child that has exited and been waited for leaves a process id with no process behind it.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string me = std::to_string(getpid());
  const std::string stamp = std::to_string(*sys::process_start_stamp(getpid()));

  struct Case {
    std::string name;
    std::optional<std::string> lease;  // none: no lease file
    // How long before now the folder was modified; a negative age puts it in the future.
    std::chrono::nanoseconds age;
    bool kept;
  };
  // Exactly 600 s is kept and 600.5 s is not, so fractions of a second count. A start of 0 means
  // that a live pid is enough, as for pid 1. The reused pid is this process with a digit added to
  // its stamp, say 500 turned into 5001: alive, but not the process that took the lease. The extra
  // member makes a lease unreadable although it names pid 1.
  const std::vector<Case> cases = {
      {"vr-pid1-day-old", R"({"pid":1,"start":0})", 24h, true},
      {"vr-mine", R"({"pid":)" + me + R"(,"start":)" + stamp + "}", 24h, true},
      {"vr-mine-as-array", "[" + me + "," + stamp + "]  \n", 24h, true},
      {"vr-no-lease-600s", std::nullopt, 600s, true},
      {"vr-no-lease-600.5s", std::nullopt, 600s + 500ms, false},
      {"vr-no-lease-601s", std::nullopt, 601s, false},
      {"vr-extra-member", R"({"pid":1,"start":0,"x":1})", 601s, false},
      {"vr-not-json", "pid 1", 601s, false},
      {"vr-not-json-young", "pid 1", 10s, true},
      {"vr-future", std::nullopt, -3600s, true},
      {"vr-dead-owner", R"({"pid":)" + std::to_string(gone) + R"(,"start":0})", 601s, false},
      {"vr-dead-owner-young", R"({"pid":)" + std::to_string(gone) + R"(,"start":0})", 30s, true},
      {"vr-reused-pid", R"({"pid":)" + me + R"(,"start":)" + stamp + "1}", 601s, false},
      {"other-folder", std::nullopt, 24h, true},
  };
  for (const Case& c : cases) {
    fs::create_directory(run / c.name);
    put_file(run / c.name / "place" / "copy.csv", "held back");
    if (c.lease) put_file(run / c.name / "lease", *c.lease);
    const auto when = now - c.age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    // This has to come after the files are put in, since adding an entry to a folder updates its
    // modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (run / c.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // To lstat neither of these is a folder, so the sweep passes over both and never reaches the
  // link's target.
  put_file(run / "vr-plain-file", "x");
  fs::create_directory(tmp_ / "target");
  fs::create_directory_symlink(tmp_ / "target", run / "vr-link");

  sweep_run_folders(run);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(run / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(run / "vr-plain-file"));
  EXPECT_TRUE(fs::is_symlink(run / "vr-link"));
  EXPECT_TRUE(fs::exists(tmp_ / "target"));
}

}  // namespace
}  // namespace qv::vault
