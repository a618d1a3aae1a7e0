// Every file step of an append failed in turn (each write, sync and rename,
// with a full disk and with an I/O error): the journal on disk is as it was
// or holds exactly the new run, the answer tells which, and the next append
// continues the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"
#include "testing/cc/faulty_os.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

fs::path made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

// A project whose journal holds two runs, anchored in a folder of its own.
struct TwoRuns {
  testing::TempDir tmp;
  Journal journal;
  std::string before;

  TwoRuns() : journal(made(tmp / "project"), tmp / "anchors") {
    for (int n = 1; n <= 2; ++n) EXPECT_TRUE(journal.append(testing::numbered_run(n), std::nullopt));
    before = testing::read_file(journal.file());
  }
};

// Temporaries of atomic writes left behind in the store's folders.
std::vector<std::string> leftovers(const TwoRuns& t) {
  std::vector<std::string> found;
  for (const fs::path& folder : {t.journal.folder(), t.journal.returns_folder(), t.tmp / "anchors"}) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (e.path().filename().string().ends_with(".tmp")) found.push_back(e.path().string());
  }
  return found;
}

// The steps one append of a third run makes.
int steps_of_an_append() {
  TwoRuns t;
  testing::FaultyOs counter;
  sys::ScopedOs swap(counter);
  EXPECT_TRUE(t.journal.append(testing::numbered_run(3), std::nullopt));
  return counter.steps();
}

TEST(JournalFault, EveryFailedStepLeavesBeforeOrAfterAndSaysWhich) {
  const int steps = steps_of_an_append();
  // Two atomic writes of four steps (the returns file and the anchor before
  // the line), one of three (the anchor after it, whose rename the next
  // commit makes durable), and the line's write and sync.
  ASSERT_GE(steps, 13);
  struct Case {
    int error;
    bool torn;  // the failing write puts half its bytes in first
  };
  for (const Case c : {Case{ENOSPC, true}, Case{ENOSPC, false}, Case{EIO, true}, Case{EIO, false}}) {
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE("errno " + std::to_string(c.error) + (c.torn ? " torn" : "") + ", step " + std::to_string(n));
      TwoRuns t;
      const auto ids_before = testing::scanned_run_ids(t.journal);
      testing::FaultyOs faulty({.at = n, .error = c.error, .kind = {}, .from_then_on = false, .torn = c.torn});
      std::expected<Appended, JournalError> appended;
      {
        sys::ScopedOs swap(faulty);
        appended = t.journal.append(testing::numbered_run(3), std::nullopt);
      }
      ASSERT_TRUE(faulty.fired());
      const std::string after = testing::read_file(t.journal.file());
      const auto ids = testing::scanned_run_ids(t.journal);
      const bool unchanged = after == t.before;
      // The new run's line, whole, after the old bytes, and nothing else.
      const bool one_more = after.starts_with(t.before) && after.ends_with('\n') &&
                            after.find('\n', t.before.size()) == after.size() - 1 && ids.size() == 3 &&
                            std::equal(ids_before.begin(), ids_before.end(), ids.begin());
      EXPECT_TRUE(unchanged || one_more) << after;
      if (appended) {
        EXPECT_TRUE(one_more);
        EXPECT_EQ(ids.back(), appended->entry.run_id);
      } else if (appended.error().display().find("may be in the journal") == std::string::npos) {
        EXPECT_TRUE(unchanged) << appended.error().display();
      }
      EXPECT_EQ(testing::verify_text(t.journal), "ok");
      EXPECT_EQ(leftovers(t), std::vector<std::string>());

      auto next = t.journal.append(testing::numbered_run(4), std::nullopt);
      ASSERT_TRUE(next) << next.error().display();
      EXPECT_EQ(next->seq, ids.size() + 1);
      EXPECT_EQ(testing::scanned_run_ids(t.journal).size(), ids.size() + 1);
      EXPECT_EQ(testing::verify_text(t.journal), "ok");
    }
  }
}

// A disk that stays full: from the failed step on nothing more is written.
TEST(JournalFault, AFullDiskFromAnyStepOnLeavesBeforeOrAfter) {
  const int steps = steps_of_an_append();
  for (int n = 1; n <= steps; ++n) {
    SCOPED_TRACE("full from step " + std::to_string(n));
    TwoRuns t;
    testing::FaultyOs full({.at = n, .error = ENOSPC, .kind = {}, .from_then_on = true, .torn = true});
    std::expected<Appended, JournalError> appended;
    {
      sys::ScopedOs swap(full);
      appended = t.journal.append(testing::numbered_run(3), std::nullopt);
    }
    const std::string after = testing::read_file(t.journal.file());
    const auto ids = testing::scanned_run_ids(t.journal);
    if (appended) {
      EXPECT_EQ(ids.size(), 3u);
      EXPECT_EQ(ids.back(), appended->entry.run_id);
    } else if (appended.error().display().find("may be in the journal") != std::string::npos) {
      EXPECT_TRUE(after == t.before || ids.size() == 3u);
    } else {
      EXPECT_EQ(after, t.before);
      EXPECT_EQ(appended.error().display(), "No space left on device (os error 28)");
    }
    EXPECT_EQ(testing::verify_text(t.journal), "ok");
    EXPECT_EQ(leftovers(t), std::vector<std::string>());
    auto next = t.journal.append(testing::numbered_run(4), std::nullopt);
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(testing::verify_text(t.journal), "ok");
  }
}

// The first line also creates journal.jsonl: its name is synced into the
// folder after the line, and a failure there is never reported as success.
TEST(JournalFault, TheFirstLineMakesTheNewFileDurable) {
  testing::TempDir tmp;
  Journal journal(made(tmp / "project"));
  testing::FaultyOs counter;
  {
    sys::ScopedOs swap(counter);
    ASSERT_TRUE(journal.append(testing::numbered_run(1), std::nullopt));
  }
  const auto log = counter.log();
  using Step = testing::FileStep;
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ((std::vector<Step>(log.end() - 3, log.end())),
            (std::vector<Step>{Step::write, Step::sync_file, Step::sync_folder}));

  testing::TempDir tmp2;
  Journal fresh(made(tmp2 / "project"));
  testing::FaultyOs faulty({.at = counter.steps(), .error = EIO, .kind = {}, .from_then_on = false, .torn = false});
  std::expected<Appended, JournalError> appended;
  {
    sys::ScopedOs swap(faulty);
    appended = fresh.append(testing::numbered_run(1), std::nullopt);
  }
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().display().find("may be in the journal"), std::string::npos) << appended.error().display();

  // A journal that already has its file makes no such folder sync.
  testing::FaultyOs second;
  {
    sys::ScopedOs swap(second);
    ASSERT_TRUE(journal.append(testing::numbered_run(2), std::nullopt));
  }
  EXPECT_EQ(second.log().back(), Step::sync_file);
}

// A new project's journal folders (.quorvel, journal, returns) are each
// synced into their parent before anything is written in them; a failure
// there ends the append before any line, and the next append goes on.
TEST(JournalFault, NewFoldersAreSyncedIntoTheirParents) {
  using Step = testing::FileStep;
  {
    testing::TempDir tmp;
    Journal journal(made(tmp / "project"));
    testing::FaultyOs counter;
    {
      sys::ScopedOs swap(counter);
      ASSERT_TRUE(journal.append(testing::numbered_run(1), std::nullopt));
    }
    const auto log = counter.log();
    const auto first_write = std::find(log.begin(), log.end(), Step::write);
    EXPECT_EQ(std::count(log.begin(), first_write, Step::sync_folder), 3);
  }
  testing::TempDir tmp;
  const fs::path root = made(tmp / "project");
  Journal journal(root);
  testing::FaultyOs faulty({.at = 1, .error = EIO, .kind = Step::sync_folder, .from_then_on = false, .torn = false});
  std::expected<Appended, JournalError> appended;
  {
    sys::ScopedOs swap(faulty);
    appended = journal.append(testing::numbered_run(1), std::nullopt);
  }
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().display(), "Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(journal.file()));
  ASSERT_TRUE(journal.append(testing::numbered_run(1), std::nullopt));
  EXPECT_EQ(testing::verify_text(journal), "ok");
}

}  // namespace
}  // namespace qv
