// A power cut at every file step of an append, the first one and a later
// one: whatever was not synced is dropped, the journal is opened afresh, and
// no run that was reported appended is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"
#include "testing/cc/crash_os.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Project {
  testing::TempDir tmp;
  std::vector<std::string> acknowledged;

  explicit Project(int runs) {
    fs::create_directories(tmp / "project");
    fs::create_directories(tmp / "spare");
    for (int n = 1; n <= runs; ++n) {
      auto appended = journal().append(testing::numbered_run(n), std::nullopt);
      EXPECT_TRUE(appended);
      if (appended) acknowledged.push_back(appended->entry.run_id);
    }
  }
  // A fresh store object each time, as after a restart.
  Journal journal() const { return Journal(tmp / "project", tmp / "anchors"); }
};

int steps_of_an_append(int runs_before) {
  Project p(runs_before);
  testing::CrashOs counter(0, p.tmp / "spare");
  sys::ScopedOs swap(counter);
  EXPECT_TRUE(p.journal().append(testing::numbered_run(runs_before + 1), std::nullopt));
  return counter.steps();
}

TEST(JournalPowerCut, NothingReportedAppendedIsLost) {
  for (int runs_before : {0, 2}) {
    const int steps = steps_of_an_append(runs_before);
    // The last cut comes after the append has answered.
    for (int cut = 1; cut <= steps + 1; ++cut) {
      SCOPED_TRACE(std::to_string(runs_before) + " runs before, cut at step " + std::to_string(cut));
      Project p(runs_before);
      testing::CrashOs crash(cut, p.tmp / "spare");
      {
        sys::ScopedOs swap(crash);
        auto appended = p.journal().append(testing::numbered_run(runs_before + 1), std::nullopt);
        if (appended) p.acknowledged.push_back(appended->entry.run_id);
        if (cut > steps) {
          EXPECT_TRUE(appended);
        }
      }
      crash.lose_unsynced();

      const Journal reopened = p.journal();
      const auto ids = testing::scanned_run_ids(reopened);
      ASSERT_GE(ids.size(), p.acknowledged.size());
      EXPECT_LE(ids.size(), static_cast<std::size_t>(runs_before + 1));
      EXPECT_TRUE(std::equal(p.acknowledged.begin(), p.acknowledged.end(), ids.begin()));
      EXPECT_EQ(testing::verify_text(reopened), "ok");

      auto next = reopened.append(testing::numbered_run(runs_before + 2), std::nullopt);
      ASSERT_TRUE(next) << next.error().display();
      EXPECT_EQ(testing::scanned_run_ids(reopened).size(), ids.size() + 1);
      EXPECT_EQ(testing::verify_text(reopened), "ok");
    }
  }
}

}  // namespace
}  // namespace qv
