// Appends that cannot finish: a file system that refuses the write part way
// through the line, and a lock another process keeps past the time-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"
#include "testing/cc/in_child.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pyjson::PyJson;

// A numbered run whose parameters carry `pad` bytes, to make its line long.
NewRun run_no(int n, std::size_t pad = 0) {
  NewRun run = testing::numbered_run(n);
  run.params.emplace_back("pad", PyJson::str(std::string(pad, 'x')));
  return run;
}

std::size_t files_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Runs body in a child process and answers what it wrote to its pipe.
std::string in_child(const std::function<std::string()>& body) {
  auto child = qv::testing::run_in_child(body);
  EXPECT_TRUE(child && qv::testing::exited_cleanly(*child));
  return child ? child->text : "";
}

TEST(JournalCommit, AWriteRefusedPartWayLeavesTheJournalAsItWas) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  const Journal journal(tmp / "project", tmp / "anchors");
  // Lines far larger than the returns and anchor files, so that only the
  // journal itself reaches the file size limit below.
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(journal.append(run_no(n, 20000), std::nullopt));
  const std::string before = testing::read_file(journal.file());
  const std::size_t returns_before = files_in(journal.returns_folder());

  const std::string said = in_child([&] {
    // The kernel's file size limit fails the write with EFBIG once the
    // first bytes of the line are in, as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before.size() + 100, before.size() + 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    auto appended = journal.append(run_no(4, 20000), std::nullopt);
    return appended ? std::string("appended") : appended.error().display();
  });
  EXPECT_EQ(said, "File too large (os error 27)");
  EXPECT_EQ(testing::read_file(journal.file()), before);
  EXPECT_EQ(files_in(journal.returns_folder()), returns_before);
  auto report = journal.verify();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->ok) << (report->problems.empty() ? "" : report->problems[0].detail);

  // The next append continues the same chain.
  auto next = journal.append(run_no(5), std::nullopt);
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->seq, 4u);
  EXPECT_TRUE(journal.verify()->ok);
}

// A child process that holds the journal folder's lock until released.
class HeldLock {
 public:
  HeldLock(const fs::path& folder, int how) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
      const char ok = fd >= 0 && ::flock(fd, how) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release_[0], &c, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char ok = 'n';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ::close(ready[0]);
  }
  ~HeldLock() { release(); }

  void release() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(JournalLock, ALockHeldElsewherePastTheTimeOutIsBusy) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  Journal journal(tmp / "project", tmp / "anchors");
  EXPECT_EQ(journal.lock_timeout, 30s);
  ASSERT_TRUE(journal.append(run_no(1), std::nullopt));
  const std::string before = testing::read_file(journal.file());
  journal.lock_timeout = 50ms;
  const std::string busy = "journal is busy: another process held " + journal.folder().string() + " for 50ms";
  {
    HeldLock writer(journal.folder(), LOCK_EX);
    auto appended = journal.append(run_no(2), std::nullopt);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().variant(), JournalError::Variant::Busy);
    EXPECT_EQ(appended.error().display(), busy);
    auto read = journal.verify();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), busy);
    auto shown = journal.strategies(tmp / "extra");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().display(), busy);
    EXPECT_EQ(testing::read_file(journal.file()), before);
    EXPECT_EQ(files_in(journal.returns_folder()), 1u);
  }
  {
    // Readers share the lock; a writer waits for them.
    HeldLock reader(journal.folder(), LOCK_SH);
    EXPECT_TRUE(journal.verify());
    EXPECT_TRUE(journal.list(0, 10));
    auto appended = journal.append(run_no(2), std::nullopt);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().display(), busy);
    reader.release();
    EXPECT_TRUE(journal.append(run_no(2), std::nullopt));
  }
  EXPECT_EQ(journal.list(0, 10)->total, 2u);
}

}  // namespace
}  // namespace qv
