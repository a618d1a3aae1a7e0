#include "qv-sys/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/cc/crash_os.h"
#include "testing/cc/faulty_os.h"
#include "testing/cc/os_wrapper.h"
#include "testing/cc/temp_dir.h"

namespace qv::sys {
namespace {

namespace fs = std::filesystem;
using testing::FaultyOs;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScopedOs, InstallsForItsScopeAndPutsThePreviousBack) {
  EXPECT_EQ(&os(), &system_os());
  FaultyOs outer, inner;
  {
    ScopedOs a(outer);
    EXPECT_EQ(&os(), &outer);
    {
      ScopedOs b(inner);
      EXPECT_EQ(&os(), &inner);
    }
    EXPECT_EQ(&os(), &outer);
  }
  EXPECT_EQ(&os(), &system_os());
}

// Each step of a replacement failed in turn: before the rename the old file
// stays and the temporary goes; a failed folder sync comes after the rename.
TEST(AtomicReplace, AFailedStepLeavesTheOldFileOrSaysTheRenameHappened) {
  struct Case {
    FaultyOs::Step step;
    bool renamed;
  };
  for (const Case c : {Case{FaultyOs::Step::write, false}, Case{FaultyOs::Step::sync_file, false},
                       Case{FaultyOs::Step::rename, false}, Case{FaultyOs::Step::sync_folder, true}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    testing::TempDir tmp;
    const fs::path target = tmp.write("state", "old");
    const fs::path temp = tmp.path() / ".state.tmp";
    FaultyOs faulty({.at = 1, .error = ENOSPC, .kind = c.step, .from_then_on = false, .torn = true});
    ScopedOs swap(faulty);
    auto replaced = atomic_replace(Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), temp,
                                   target, "new bytes");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().code, ENOSPC);
    EXPECT_EQ(replaced.error().renamed, c.renamed);
    EXPECT_EQ(read(target), c.renamed ? "new bytes" : "old");
    EXPECT_FALSE(fs::exists(temp));
  }
}

TEST(AtomicReplace, WritesSyncsRenamesThenSyncsTheFolder) {
  testing::TempDir tmp;
  const fs::path target = tmp.path() / "state";
  const fs::path temp = tmp.path() / ".state.tmp";
  FaultyOs counter;
  ScopedOs swap(counter);
  ASSERT_TRUE(atomic_replace(Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), temp, target,
                             "bytes"));
  EXPECT_EQ(read(target), "bytes");
  EXPECT_FALSE(fs::exists(temp));
  using S = FaultyOs::Step;
  EXPECT_EQ(counter.log(), (std::vector<S>{S::write, S::sync_file, S::rename, S::sync_folder}));
}

Fd open_folder(const fs::path& folder) { return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

TEST(SystemOs, RenameAtHonoursNoReplaceAndTruncateSetsTheLength) {
  testing::TempDir tmp;
  tmp.write("a", "a bytes");
  tmp.write("b", "b bytes");
  Fd dir = open_folder(tmp.path());
  Os& real = system_os();
  EXPECT_EQ(real.rename_at(dir.get(), "a", dir.get(), "b", RENAME_NOREPLACE), std::unexpected(EEXIST));
  EXPECT_EQ(read(tmp / "a"), "a bytes");
  ASSERT_TRUE(real.rename_at(dir.get(), "a", dir.get(), "b", 0));
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_EQ(read(tmp / "b"), "a bytes");
  EXPECT_EQ(real.rename_at(dir.get(), "a", dir.get(), "c", 0), std::unexpected(ENOENT));

  Fd file(::open((tmp / "b").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(real.truncate(file.get(), 1));
  EXPECT_EQ(read(tmp / "b"), "a");
  EXPECT_EQ(real.truncate(-1, 0), std::unexpected(EBADF));
}

// A full disk fails every later step but a truncate, which needs no space;
// rename_at counts as a rename.
TEST(FaultyOs, AFullDiskSparesTruncatesAndCountsRenameAtAsARename) {
  testing::TempDir tmp;
  tmp.write("a", "bytes");
  Fd dir = open_folder(tmp.path());
  Fd file(::open((tmp / "a").c_str(), O_WRONLY | O_CLOEXEC));
  FaultyOs full({.at = 1, .error = ENOSPC, .kind = {}, .from_then_on = true, .torn = false});
  EXPECT_FALSE(full.write_all(file.get(), "more"));
  EXPECT_TRUE(full.truncate(file.get(), 2));
  EXPECT_EQ(full.rename_at(dir.get(), "a", dir.get(), "b", 0), std::unexpected(ENOSPC));
  EXPECT_EQ(read(tmp / "a"), "by");
  using S = FaultyOs::Step;
  EXPECT_EQ(full.log(), (std::vector<S>{S::write, S::truncate, S::rename}));

  FaultyOs chosen({.at = 1, .error = EIO, .kind = S::truncate, .from_then_on = false, .torn = false});
  EXPECT_EQ(chosen.truncate(file.get(), 0), std::unexpected(EIO));
  EXPECT_EQ(read(tmp / "a"), "by");
}

// A rename_at is durable once its folder is synced, by path or through the
// folder's descriptor; a truncate's length counts only once synced.
TEST(CrashOs, KeepsWhatSyncsMadeDurableThroughDescriptorsToo) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "spare");
  fs::create_directories(tmp / "kept");
  fs::create_directories(tmp / "lost");
  for (const char* folder : {"kept", "lost"}) {
    tmp.write(std::string(folder) + "/target", "old");
    tmp.write(std::string(folder) + "/temp", "new");
  }
  Fd kept = open_folder(tmp / "kept"), lost = open_folder(tmp / "lost");
  Fd log(::open((tmp / "kept/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  testing::CrashOs crash(0, tmp / "spare");
  ASSERT_TRUE(crash.write_all(log.get(), "synced"));
  ASSERT_TRUE(crash.sync_file(log.get()));
  ASSERT_TRUE(crash.write_all(log.get(), " lost"));
  ASSERT_TRUE(crash.truncate(log.get(), 8));
  EXPECT_EQ(crash.truncate(log.get(), 3), std::unexpected(EOPNOTSUPP));
  EXPECT_EQ(crash.rename_at(kept.get(), "temp", kept.get(), "target", RENAME_EXCHANGE), std::unexpected(EOPNOTSUPP));
  ASSERT_TRUE(crash.rename_at(kept.get(), "temp", kept.get(), "target", 0));
  ASSERT_TRUE(crash.rename_at(lost.get(), "temp", lost.get(), "target", 0));
  ASSERT_TRUE(crash.sync_file(kept.get()));
  crash.lose_unsynced();
  EXPECT_EQ(read(tmp / "kept/target"), "new");
  EXPECT_FALSE(fs::exists(tmp / "kept/temp"));
  EXPECT_EQ(read(tmp / "lost/target"), "old");
  EXPECT_EQ(read(tmp / "lost/temp"), "new");
  EXPECT_EQ(read(tmp / "kept/log"), "synced");
  EXPECT_TRUE(fs::is_empty(tmp / "spare"));
}

// An entry without a home, or with an empty one, names no home.
TEST(AccountHome, IsTheEntrysHomeWhenItNamesOne) {
  class Entries : public testing::OsWrapper {
   public:
    std::optional<UserEntry> entry;
    std::optional<UserEntry> user_entry() override { return entry; }
  };
  struct Case {
    std::optional<UserEntry> entry;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {UserEntry{"u", 1, std::nullopt}, std::nullopt},
      {UserEntry{"u", 1, ""}, std::nullopt},
      {UserEntry{"u", 1, "/home/u"}, "/home/u"},
  };
  for (const auto& c : cases) {
    Entries fake;
    fake.entry = c.entry;
    ScopedOs swap(fake);
    EXPECT_EQ(account_home(), c.home);
  }
}

}  // namespace
}  // namespace qv::sys
