/*
 * Tests the reply deadline, the alarm thread and the task wrapper against real clocks and real
 * threads. Tasks are held by a flag or by a long wait on their stop token, so each test decides
 * when they end. Polling loops are bounded, so a missing event shows up as a failed expectation
 * and not as a hang in the loop.
 */
#include "quorvel-engine/confirm/reply_grid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qv-journal/chains/chain_file.h"

namespace qv::confirm {
namespace {

using namespace std::chrono_literals;
using reply_grid::Work;

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Linux lists each thread of the process as a directory here, with its name in the file comm.
  // Names there are cut at 15 characters, and "reply-alarm" has 11, so the exact comparison below
  // works.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool alarm_thread_running() {
  auto names = thread_names();
  return std::find(names.begin(), names.end(), "reply-alarm") != names.end();
}

void wait_for_no_alarm_thread() {
  // Gives up after 500 sleeps of 2 ms, about one second, without reporting it; a caller that cares
  // must check again afterwards.
  for (int i = 0; i < 500 && alarm_thread_running(); ++i) std::this_thread::sleep_for(2ms);
}

TEST(ReplyGridTest, TheAlarmFiresAtItsDeadlineAndNotWhenItsChannelCloses) {
  auto channel = std::make_shared<reply_grid::Channel>();
  bool fired = false;
  // alarm runs on the test's own thread here, so the plain bool needs no lock.
  reply_grid::alarm(channel, Clock::now() - 1s, [&] { fired = true; });
  EXPECT_TRUE(fired) << "a deadline already past fires at once";

  fired = false;
  channel->close();
  reply_grid::alarm(channel, Clock::now() + 10s, [&] { fired = true; });
  EXPECT_FALSE(fired) << "a closed channel ends the alarm without firing";
}

TEST(ReplyGridTest, AFastTaskIsAnsweredAndItsAlarmThreadEndsWithoutFiring) {
  sys::BlockingPool pool;
  // An alarm thread left by an earlier test in this process would make the check for a new one
  // pass wrongly.
  wait_for_no_alarm_thread();
  // Keeps the task running until the alarm thread has been looked for; a task that finished at
  // once could close the channel before the thread was ever seen.
  std::atomic<bool> go = false;
  auto work = Work<int>::spawn(pool, [&](const sys::CancelToken&) {
    while (!go) std::this_thread::sleep_for(1ms);
    return 7;
  });
  std::optional<reply_grid::Joined<int>> answer;
  std::thread waiter([&] { answer = work.within(Clock::now() + 60s); });
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = alarm_thread_running();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(seen) << "a thread named reply-alarm watches the deadline";
  go = true;
  waiter.join();
  // The optional says the wait did not time out, and the expected inside it says the task was
  // neither cancelled nor panicked.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, 7);
  wait_for_no_alarm_thread();
  EXPECT_FALSE(alarm_thread_running()) << "the alarm thread ends when within returns";
}

TEST(ReplyGridTest, ATaskPastItsDeadlineIsAbortedAndTimesOut) {
  sys::BlockingPool pool;
  std::atomic<bool> saw_abort = false;
  auto work = Work<int>::spawn(pool, [&](const sys::CancelToken& abort) {
    // Sleeps on the token for up to 60 s, so an early end shows that the abort arrived and not
    // that the task ran out.
    abort.wait_until(Clock::now() + 60s);
    saw_abort = abort.cancelled();
    return 1;
  });
  const auto start = Clock::now();
  EXPECT_FALSE(work.within(Clock::now() + 50ms));
  EXPECT_LT(Clock::now() - start, 30s);
  // The time-out only asks the task to stop; waiting for its end here makes sure saw_abort has
  // been written before it is read.
  work.stopped();
  EXPECT_TRUE(saw_abort) << "the time-out aborts the task";
}

TEST(ReplyGridTest, JoinFailuresTellACancelledTaskFromAPanickedOne) {
  sys::BlockingPool pool;
  auto thrower = Work<int>::spawn(pool, [](const sys::CancelToken&) -> int { throw std::runtime_error("boom"); });
  // Without a deadline no alarm is started, and the call waits until the task has a result.
  auto thrown = thrower.within(std::nullopt);
  ASSERT_TRUE(thrown);
  EXPECT_EQ(*thrown, std::unexpected(reply_grid::JoinFailure::panicked));

  // Declared outside the inner block because the task still writes to it after its Work is gone.
  std::atomic<bool> ended = false;
  {
    auto dropped = Work<int>::spawn(pool, [&](const sys::CancelToken& abort) {
      abort.wait_until(Clock::now() + 60s);
      ended = true;
      return 2;
    });
  }
  for (int i = 0; i < 5000 && !ended; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended) << "dropping a Work aborts its task";
}

TEST(ReplyGridTest, AReplyTimeThatNeedNotWaitOrHasPassedReturnsAtOnce) {
  const sys::CancelToken never;
  // One hour ahead in nanoseconds; the deadline check below asks for more than 3500 s, which
  // leaves 100 s of slack for a slow run.
  const std::uint64_t far = shots::now_ns() + 3'600'000'000'000ULL;
  const ReplyAt early = ReplyAt::of(far, false);
  auto start = Clock::now();
  EXPECT_TRUE(early.wait_out(never));
  EXPECT_LT(Clock::now() - start, 1s) << "an early reply never sleeps";
  EXPECT_GT(early.deadline, Clock::now() + 3500s);

  const ReplyAt past = ReplyAt::of(1, true);
  EXPECT_LE(past.deadline, Clock::now());
  EXPECT_TRUE(past.wait_out(never));

  sys::CancelToken cancel;
  // Cancelled before the wait begins, so the hour-long sleep must end at once with false.
  cancel.cancel();
  EXPECT_FALSE(ReplyAt::of(far, true).wait_out(cancel));
}

TEST(ReplyGridTest, AWallClockBehindTheDeadlineKeepsTheReplyBack) {
  // The monotonic deadline is now, but the reply time is 60 ms of wall clock away.
  const std::uint64_t reply = shots::now_ns() + 60'000'000ULL;
  const ReplyAt at{Clock::now(), reply, true};
  EXPECT_TRUE(at.wait_out(sys::CancelToken()));
  EXPECT_GE(shots::now_ns(), reply);
}

}  // namespace
}  // namespace qv::confirm
