/*
 * Runs the lock poll against real flocks on a temporary file, mostly with a fake clock that moves
 * forward by the length of each requested sleep, so that the exact sleeps can be compared without
 * waiting. The last two tests use the real clock with a second thread that releases the lock or
 * cancels the wait.
 */
#include "qv-journal/store/lock_poll.h"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <thread>

#include "qv-sys/fd.h"
#include "qv-journal/journal/journal_fixture.h"

namespace qv::ledger {
namespace {

using namespace std::chrono_literals;
using sys::Fd;
using qv::testing::TempDir;

// An flock belongs to the open file description, so each call here yields a rival holder even
// within one process. A dup of one descriptor would share its lock instead.
Fd open_separately(const std::filesystem::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// A fake clock that only moves when the poll sleeps, recording every sleep.
struct FakeTime {
  Clock::time_point now = Clock::time_point{} + 1h;
  int clock_reads = 0;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::function<void(std::chrono::nanoseconds slept_so_far)> on_sleep = [](auto) {};

  // Both lambdas capture this, so the FakeTime must stay in place and outlive the timing it
  // returns.
  PollTiming timing() {
    return {.now = [this] { ++clock_reads; return now; },
            .sleep = [this](std::chrono::nanoseconds d) {
              sleeps.push_back(d);
              now += d;
              // The clock started at one hour, so the difference is the total slept, this sleep
              // included.
              on_sleep(now - (Clock::time_point{} + 1h));
              return true;
            }};
  }
};

class LockPoll : public ::testing::Test {
 protected:
  // The file must exist first, because open_separately opens without O_CREAT.
  void SetUp() override { qv::testing::write_file(path, ""); }
  TempDir dir;
  std::filesystem::path path = dir / "shots.lock";
};

TEST_F(LockPoll, AFreeLockIsTakenAtOnce) {
  Fd fd = open_separately(path);
  FakeTime t;
  ASSERT_TRUE(poll_lock_file(fd.get(), true, t.now + 10s, path, 10s, t.timing()));
  // The first flock succeeds before the loop reaches its deadline check, so the clock is never
  // read.
  EXPECT_EQ(t.clock_reads, 0);
  EXPECT_TRUE(t.sleeps.empty());
  // The lock is really held: another description cannot take it.
  Fd other = open_separately(path);
  EXPECT_NE(::flock(other.get(), LOCK_SH | LOCK_NB), 0);
}

TEST_F(LockPoll, APastDeadlineStillGetsOneAttempt) {
  FakeTime t;
  Fd free_fd = open_separately(path);
  EXPECT_TRUE(poll_lock_file(free_fd.get(), false, t.now - 1s, path, 10s, t.timing()));
  free_fd.reset();

  Fd holder = open_separately(path);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  Fd fd = open_separately(path);
  auto got = poll_lock_file(fd.get(), false, t.now - 1s, path, 10s, t.timing());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "journal is busy: another process held " + path.string() + " for 10s");
  // The deadline check stands before the sleep, so a late caller fails without pausing.
  EXPECT_TRUE(t.sleeps.empty());
}

TEST_F(LockPoll, SleepsGrowToTwentyMillisecondsUntilTheHolderLetsGo) {
  Fd holder = open_separately(path);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  FakeTime t;
  t.on_sleep = [&](std::chrono::nanoseconds total) {
    // The totals run 1, 3, 7 ms; 7 is the first to reach 5, so the holder lets go during the third
    // sleep.
    if (total >= 5ms) holder.reset();
  };
  Fd fd = open_separately(path);
  ASSERT_TRUE(poll_lock_file(fd.get(), true, t.now + 10s, path, 10s, t.timing()));
  EXPECT_EQ(t.sleeps, (std::vector<std::chrono::nanoseconds>{1ms, 2ms, 4ms})) << "taken at the fourth attempt";

  // Held for good: the sleeps cap at 20 ms and the wait ends at the deadline.
  Fd again = open_separately(path);
  FakeTime never;
  // The wait of 1500ms only feeds the message, which says "1.5s"; the deadline of 100 ms is what
  // ends the poll.
  auto got = poll_lock_file(again.get(), false, never.now + 100ms, path, 1500ms, never.timing());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), JournalError::busy("another process held " + path.string() + " for 1.5s"));
  // Eight sleeps add up to 91 ms, still short of 100, so a ninth follows and the check at 111 ms
  // gives up.
  EXPECT_EQ(never.sleeps, (std::vector<std::chrono::nanoseconds>{1ms, 2ms, 4ms, 8ms, 16ms, 20ms, 20ms, 20ms, 20ms}));
}

TEST_F(LockPoll, SharedHoldersCoexistAndExcludeAWriter) {
  Fd a = open_separately(path), b = open_separately(path), writer = open_separately(path);
  FakeTime t;
  // The deadline is already due, so each shared lock has to be granted at the first attempt.
  ASSERT_TRUE(poll_lock_file(a.get(), false, t.now, path, 10s, t.timing()));
  ASSERT_TRUE(poll_lock_file(b.get(), false, t.now, path, 10s, t.timing()));
  // Sleeps of 1 and 2 ms bring the clock to the deadline, and the third failed attempt ends in
  // busy.
  EXPECT_FALSE(poll_lock_file(writer.get(), true, t.now + 3ms, path, 10s, t.timing()));
  a.reset();
  b.reset();
  EXPECT_TRUE(poll_lock_file(writer.get(), true, t.now + 3ms, path, 10s, t.timing()));
}

TEST_F(LockPoll, OtherLockFailuresAreIoErrorsAtOnce) {
  FakeTime t;
  // With -1 flock sets EBADF, which is neither a signal nor a held lock, so the loop returns
  // without sleeping.
  auto got = poll_lock_file(-1, true, t.now + 10s, path, 10s, t.timing());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), JournalError::io(EBADF));
  EXPECT_TRUE(t.sleeps.empty());
}

TEST_F(LockPoll, RealClockWaitsForAHolderOnAnotherThread) {
  Fd holder = open_separately(path);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    holder.reset();
  });
  Fd fd = open_separately(path);
  // Without a timing argument this picks the overload with the default cancel token and the system
  // clock.
  auto got = poll_lock_file(fd.get(), true, Clock::now() + 5s, path, 5s);
  release.join();
  EXPECT_TRUE(got);
}

TEST_F(LockPoll, CancellationEndsTheWait) {
  Fd holder = open_separately(path);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  sys::CancelToken token;
  std::thread cancel([&] {
    std::this_thread::sleep_for(30ms);
    token.cancel();
  });
  Fd fd = open_separately(path);
  const auto start = Clock::now();
  auto got = poll_lock_file(fd.get(), true, start + 60s, path, 60s, token);
  // Joined before the ASSERT, which leaves the test on failure: destroying a thread that is still
  // joinable ends the process.
  cancel.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().variant(), JournalError::Variant::Busy);
  // Cancellation and timeout give the same Busy variant, so the elapsed time, far below the 60s
  // deadline, tells which one ended the wait.
  EXPECT_LT(Clock::now() - start, 30s);
}

}  // namespace
}  // namespace qv::ledger
