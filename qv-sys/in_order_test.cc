#include "qv-sys/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::sys {
namespace {

using namespace std::chrono_literals;
using Runs = InOrder<std::size_t>;

TEST(InOrder, TakesEveryResultInOrderWithinTheWorkersAndTheWindow) {
  for (std::size_t workers : {1, 2, 3, 8}) {
    for (std::size_t n : {1, 2, 7, 40}) {
      std::atomic<std::size_t> now{0}, most{0}, taken{0}, furthest{0};
      std::atomic<bool> off_caller{false};
      const auto caller = std::this_thread::get_id();
      std::vector<std::atomic<int>> runs(n);
      Runs in_order(n, workers, CancelToken(), nullptr, [&](std::size_t i, const CancelToken&, const Runs::Say&) {
        const std::size_t running = ++now;
        for (std::size_t m = most; running > m && !most.compare_exchange_weak(m, running);) {}
        for (std::size_t f = furthest; i > f && !furthest.compare_exchange_weak(f, i);) {}
        if (i > taken + 2 * workers) ADD_FAILURE() << "task " << i << " started before task " << taken << " was taken";
        if (std::this_thread::get_id() != caller) off_caller = true;
        ++runs[i];
        std::this_thread::sleep_for(std::chrono::microseconds(100 * ((i * 7) % 5)));
        --now;
        return i * i;
      });
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(in_order.take(i), i * i);
        taken = i + 1;
      }
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i], 1) << i;
      EXPECT_LE(most.load(), workers) << workers << " " << n;
      // One worker, or one task, is the plain loop on the caller's thread.
      EXPECT_EQ(off_caller.load(), workers > 1 && n > 1) << workers << " " << n;
    }
  }
}

// A window wider than two a thread lets the tasks run on while the caller
// is busy with the results it took; a narrower one holds them back.
TEST(InOrder, AWidthsThreadsAndWindowBoundWhatRunsAndHowFarAhead) {
  struct Case {
    Width width;
    std::size_t most_running, furthest_started;
  };
  // The caller takes task 0 and then waits until the tasks after it have
  // started as far as the window lets them.
  const std::size_t n = 40;
  for (const Case& c : {Case{{3, 12}, 3, 12}, Case{{4, 4}, 4, 4}, Case{{6, 1}, 1, 1}, Case{{1, 5}, 1, 0}}) {
    std::atomic<std::size_t> now{0}, most{0}, furthest{0}, taken{0};
    std::atomic<bool> beyond{false};
    Runs in_order(n, c.width, CancelToken(), nullptr, [&](std::size_t i, const CancelToken&, const Runs::Say&) {
      const std::size_t running = ++now;
      for (std::size_t m = most; running > m && !most.compare_exchange_weak(m, running);) {
      }
      for (std::size_t f = furthest; i > f && !furthest.compare_exchange_weak(f, i);) {
      }
      if (i >= taken + std::max<std::size_t>(c.width.ahead, 1) + 1) beyond = true;
      std::this_thread::sleep_for(200us);
      --now;
      return i;
    });
    EXPECT_EQ(in_order.take(0), 0u);
    taken = 1;
    // Tasks 1 .. ahead may start, none after them, however long the caller
    // waits (none at all when they run on the caller's thread). A window
    // that stops short fails after the wait instead of holding the test.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         furthest < c.furthest_started && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(furthest.load(), c.furthest_started) << c.width.threads << " " << c.width.ahead;
    for (std::size_t i = 1; i < n; ++i) {
      EXPECT_EQ(in_order.take(i), i);
      taken = i + 1;
    }
    EXPECT_LE(most.load(), c.most_running) << c.width.threads << " " << c.width.ahead;
    EXPECT_FALSE(beyond.load()) << c.width.threads << " " << c.width.ahead;
  }
}

TEST(InOrder, TextsReachTheSinkInTaskOrderAfterTheCallersOwn) {
  for (std::size_t workers : {1, 4}) {
    std::mutex lock;
    std::vector<std::string> heard;
    auto sink = [&](std::string_view text) {
      std::lock_guard guard(lock);
      heard.emplace_back(text);
    };
    const std::size_t n = 6;
    std::vector<std::string> want;
    {
      Runs in_order(n, workers, CancelToken(), sink, [](std::size_t i, const CancelToken&, const Runs::Say& say) {
        say(std::to_string(i) + " starts");
        // Later tasks finish first, so their texts wait for their turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * (6 - i)));
        say(std::to_string(i) + " ends");
        return i;
      });
      for (std::size_t i = 0; i < 4; ++i) {
        sink("take " + std::to_string(i));
        in_order.take(i);
        want.insert(want.end(),
                    {"take " + std::to_string(i), std::to_string(i) + " starts", std::to_string(i) + " ends"});
      }
      in_order.stop();  // tasks 4 and 5, taken never, say nothing
    }
    EXPECT_EQ(heard, want) << workers;
  }
}

TEST(InOrder, StopAndTheCallersTokenCancelTheRunningTasksAndStartNoMore) {
  for (bool by_caller : {false, true}) {
    CancelToken outer;
    std::atomic<int> started{0}, ended{0};
    {
      Runs in_order(50, 4, outer, nullptr, [&](std::size_t i, const CancelToken& cancel, const Runs::Say&) {
        ++started;
        if (i > 0) cancel.wait_until(std::chrono::steady_clock::now() + 30s);  // as a worker run waits
        ++ended;
        return i;
      });
      EXPECT_EQ(in_order.take(0), 0u);
      while (started < 5) std::this_thread::sleep_for(1ms);
      const auto before = std::chrono::steady_clock::now();
      if (by_caller)
        outer.cancel();
      else
        in_order.stop();
      while (ended < started) std::this_thread::sleep_for(1ms);
      EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
      if (by_caller) in_order.stop();
    }
    // Four threads held tasks 1 to 4 when stop() came, and it started no
    // more; a cancelled caller's tasks still start, within the window of
    // eight past the one taken, and end at once.
    if (by_caller)
      EXPECT_LE(started.load(), 9);
    else
      EXPECT_EQ(started.load(), 5);
    EXPECT_EQ(started.load(), ended.load());
  }
}

TEST(InOrder, AResultThatEndsTheLineStopsTheTasksAfterItWhileOnesBeforeItRun) {
  constexpr std::size_t kEnds = 999;
  std::atomic<bool> release{false}, first_cancelled{false}, ended{false};
  std::atomic<int> later_started{0}, later_cancelled{0};
  std::atomic<std::size_t> highest{0};
  {
    Runs in_order(
        40, 4, CancelToken(), nullptr,
        [&](std::size_t i, const CancelToken& cancel, const Runs::Say&) -> std::size_t {
          for (std::size_t h = highest; i > h && !highest.compare_exchange_weak(h, i);) {
          }
          if (i == 0) {
            while (!release && !cancel.cancelled()) std::this_thread::sleep_for(1ms);
            first_cancelled = cancel.cancelled();
            return 0;
          }
          if (i == 2) {
            // Once two tasks after it run.
            for (int w = 0; w < 5000 && later_started < 2; ++w) std::this_thread::sleep_for(1ms);
            ended = true;
            return kEnds;
          }
          if (i > 2) {
            ++later_started;
            if (cancel.wait_until(std::chrono::steady_clock::now() + 30s) == sys::Wait::cancelled) ++later_cancelled;
          }
          return i;
        },
        [](const std::size_t& r) { return r == kEnds; });
    // Task 0 still runs; the tasks after task 2 end without waiting for it.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while ((!ended || later_cancelled < later_started) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    EXPECT_GE(later_started.load(), 2);
    EXPECT_EQ(later_cancelled.load(), later_started.load());
    std::this_thread::sleep_for(50ms);
    release = true;
    EXPECT_EQ(in_order.take(0), 0u);
    EXPECT_EQ(in_order.take(1), 1u);
    EXPECT_EQ(in_order.take(2), kEnds);
  }
  EXPECT_FALSE(first_cancelled);
  // Within the window of eight past task 0, and none once the line ended.
  EXPECT_LE(highest.load(), 8u);
}

TEST(InOrder, DoneWithinWaitsForTheTaskAtMostTheTimeGiven) {
  std::atomic<bool> release{false};
  Runs in_order(2, 2, CancelToken(), nullptr, [&](std::size_t i, const CancelToken&, const Runs::Say&) {
    if (i == 1)
      while (!release) std::this_thread::sleep_for(1ms);
    return i;
  });
  EXPECT_TRUE(in_order.done_within(0, 10s)) << "a task that ends is seen as it ends";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(in_order.done_within(1, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms) << "the wait lasts the time given";
  std::jthread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  EXPECT_TRUE(in_order.done_within(1, 10s));
  EXPECT_EQ(in_order.take(0), 0u);
  EXPECT_EQ(in_order.take(1), 1u);
  // On the caller's own thread a task runs only when taken: never waited for.
  Runs inline_runs(2, 1, CancelToken(), nullptr, [](std::size_t i, const CancelToken&, const Runs::Say&) { return i; });
  EXPECT_FALSE(inline_runs.done_within(1, 1ms));
}

TEST(InOrder, ATaskThatThrowsThrowsAtItsTake) {
  for (std::size_t workers : {1, 3}) {
    Runs in_order(4, workers, CancelToken(), nullptr,
                  [](std::size_t i, const CancelToken&, const Runs::Say&) -> std::size_t {
                    if (i == 2) throw std::runtime_error("boom");
                    return i;
                  });
    EXPECT_EQ(in_order.take(0), 0u);
    EXPECT_EQ(in_order.take(1), 1u);
    EXPECT_THROW(in_order.take(2), std::runtime_error);
    EXPECT_EQ(in_order.take(3), 3u);
  }
}

}  // namespace
}  // namespace qv::sys
