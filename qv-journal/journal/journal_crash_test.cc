// Appends by real child processes: killed at random points, or racing each
// other, they leave a journal whose chain is whole and whose earlier runs
// are all still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using pyjson::PyJson;

// Appends count runs (forever when count is 0) and exits; 1 on any failure.
pid_t spawn_writer(const Journal& journal, int first, int count) {
  // The child works on its own copy of the journal object, and leaves through _exit so that it
  // never returns into the test body or runs the parent's exit handlers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int n = first; count == 0 || n < first + count; ++n)
      if (!journal.append(testing::numbered_run(n), std::nullopt)) ::_exit(1);
    ::_exit(0);
  }
  // A failed fork comes back as -1, and kill with -1 would signal every process it may reach, so
  // the caller checks for a positive pid first.
  return pid;
}

std::vector<std::string> run_ids(const chain::Scan& scan) {
  std::vector<std::string> ids;
  for (const auto& r : scan.runs) ids.push_back(r.entry.run_id);
  return ids;
}

TEST(JournalCrash, WriterKilledAtRandomPointsLeavesBeforeOrAfter) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  Journal journal(tmp / "project", tmp / "anchors");
  ASSERT_TRUE(journal.append(testing::numbered_run(0), std::nullopt));
  // The fixed seed repeats the same delays on each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 random(20261216);
  std::vector<std::string> before = {run_ids(*journal.scan(false)).front()};
  for (int trial = 0; trial < 25; ++trial) {
    const pid_t pid = spawn_writer(journal, 1000 * (trial + 1), 0);
    ASSERT_GT(pid, 0);
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 15000)(random));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child first means its descriptors are closed, and any lock held through them is
    // gone, before the journal is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    auto scan = journal.read_scan(false);
    ASSERT_TRUE(scan) << scan.error().display();
    const auto report = scan->integrity();
    EXPECT_TRUE(report.ok) << "trial " << trial << ": " << (report.problems.empty() ? "" : report.problems[0].detail);
    EXPECT_EQ(report.torn_lines, 0u) << "trial " << trial;
    const auto ids = run_ids(*scan);
    // The comparison below reads as many ids as before holds, so the size has to be checked first.
    ASSERT_GE(ids.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ids.begin())) << "an earlier run was lost";
    // Runs this writer got in become part of what the next trial must keep, even one whose append
    // was killed before it returned.
    before = ids;
  }
  // The journal stays usable after every kill.
  ASSERT_TRUE(journal.append(testing::numbered_run(1), std::nullopt));
  EXPECT_TRUE(journal.verify()->ok);
}

TEST(JournalCrash, TwoProcessesAppendingAtOnceBothSucceed) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  Journal journal(tmp / "project", tmp / "anchors");
  constexpr int kEach = 15;
  // The writers use numbers 0 to 14 and 100 to 114, so no trial repeats and the anchor must count
  // 30 trials as well as 30 runs.
  const pid_t a = spawn_writer(journal, 0, kEach);
  const pid_t b = spawn_writer(journal, 100, kEach);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto scan = journal.read_scan(false);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->runs.size(), 2u * kEach);
  EXPECT_EQ(scan->records.size(), 2u * kEach);
  EXPECT_TRUE(scan->integrity().ok);
  EXPECT_EQ(scan->anchor->runs, 2u * kEach);
  EXPECT_EQ(scan->anchor->trials, 2u * kEach);
}

}  // namespace
}  // namespace qv
