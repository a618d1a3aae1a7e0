#include "qv-sys/thread_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qv::sys {
namespace {

// The threads that ran a step's tasks, the caller's marked.
struct Seen {
  std::mutex lock;
  std::set<std::thread::id> ids;
  void add() {
    std::lock_guard hold(lock);
    ids.insert(std::this_thread::get_id());
  }
};

// The threads of a step of `tasks` tasks that each wait for all of them to
// start: only that many threads together can end it.
std::set<std::thread::id> all_at_once(ThreadSet& set, int tasks) {
  Seen seen;
  std::atomic<int> waiting{0};
  set.for_each(tasks, tasks, [&](std::size_t) {
    seen.add();
    ++waiting;
    while (waiting < tasks) std::this_thread::yield();
  });
  return seen.ids;
}

TEST(ThreadSet, EveryTaskRunsOnceWithWorkerIndicesInRange) {
  ThreadSet set(4);
  struct Case {
    std::size_t tasks, workers;
  };
  // Fewer tasks than threads, more workers asked than the set holds, none.
  for (const Case c : {Case{0, 5}, Case{1, 5}, Case{3, 5}, Case{1000, 5}, Case{1000, 64}, Case{1000, 1}, Case{7, 0}}) {
    std::vector<std::atomic<int>> ran(c.tasks);
    std::atomic<std::size_t> top_worker{0};
    set.for_workers(c.tasks, c.workers, [&](std::size_t i, std::size_t w) {
      ++ran[i];
      for (std::size_t t = top_worker; w > t && !top_worker.compare_exchange_weak(t, w);) {
      }
    });
    for (std::size_t i = 0; i < c.tasks; ++i) ASSERT_EQ(ran[i], 1) << c.tasks << " " << c.workers << " " << i;
    EXPECT_LT(top_worker, std::max<std::size_t>(1, std::min({c.workers, c.tasks, set.size() + 1})))
        << c.tasks << " " << c.workers;
  }
}

TEST(ThreadSet, TheCallerTakesPartAndTheSetsThreadsDoTheRest) {
  ThreadSet set(3);
  const auto ids = all_at_once(set, 4);
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_TRUE(ids.contains(std::this_thread::get_id()));
  // One worker asked for: the caller alone.
  Seen alone;
  set.for_each(50, 1, [&](std::size_t) { alone.add(); });
  EXPECT_EQ(alone.ids, std::set{std::this_thread::get_id()});
}

TEST(ThreadSet, StepsNestAndRepeatWithoutWaitingForThemselves) {
  ThreadSet set(2);
  const ThreadSet::Use use(&set);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::atomic<int>> ran(8 * 8);
    // Every outer task starts a step of its own, more than the set has
    // threads: the callers of the inner steps run what no thread takes.
    parallel_for_in_set(8, 8, [&](std::size_t i) {
      EXPECT_EQ(ThreadSet::current(), &set);
      parallel_for_in_set(8, 8, [&](std::size_t j) { ++ran[i * 8 + j]; });
    });
    for (std::size_t k = 0; k < ran.size(); ++k) ASSERT_EQ(ran[k], 1) << round << " " << k;
  }
}

std::size_t live_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ThreadSet, UseScopesTheCurrentSetAndTheThreadsEndWithTheSet) {
  EXPECT_EQ(ThreadSet::current(), nullptr);
  const std::size_t before = live_threads();
  std::set<std::thread::id> ids;
  {
    ThreadSet set(3);
    {
      const ThreadSet::Use use(&set);
      EXPECT_EQ(ThreadSet::current(), &set);
    }
    EXPECT_EQ(ThreadSet::current(), nullptr);
    ids = all_at_once(set, 4);
    ids.erase(std::this_thread::get_id());
  }
  ASSERT_EQ(ids.size(), 3u);
  // The kernel lists a process's live threads: none of the set's is left
  // (an ended thread may stay listed a moment after it was joined).
  for (int tries = 0; tries < 200 && live_threads() > before; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(live_threads(), before);
  // Without a set the steps start threads of their own.
  std::vector<std::atomic<int>> ran(100);
  parallel_for_in_set(100, 4, [&](std::size_t i) { ++ran[i]; });
  for (auto& r : ran) ASSERT_EQ(r, 1);
}

}  // namespace
}  // namespace qv::sys
