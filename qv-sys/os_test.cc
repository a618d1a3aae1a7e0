#include "qv-sys/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
