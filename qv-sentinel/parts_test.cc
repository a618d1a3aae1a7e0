/*
 * Checks run_parts through its visible effects: how often and where each part ran, the caller's
 * raised flag and the exception that comes back. Most cases run both beside and in order, since
 * the two modes must agree.
 */
#include "qv-sentinel/parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qv-sentinel/num.h"

namespace qv {
namespace {

TEST(RunParts, EveryPartRunsOnceAndTheCallerWaitsForAll) {
  for (bool beside : {false, true}) {
    // Each part writes only its own element, so the threads need no lock.
    std::vector<int> runs(6, 0);
    std::vector<std::thread::id> where(6);
    run_parts(6, beside, [&](std::size_t k) {
      if (k == 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last to end
      ++runs[k];
      where[k] = std::this_thread::get_id();
    });
    EXPECT_EQ(runs, std::vector<int>(6, 1)) << beside;
    EXPECT_EQ(where[0], std::this_thread::get_id());
    EXPECT_EQ(where[5] == std::this_thread::get_id(), !beside);
  }
}

TEST(RunParts, ARaiseInAnyPartCountsOnTheCallingThread) {
  // Part 0 raises on the calling thread itself, part 2 on a side thread whose flag must be carried
  // over.
  for (bool beside : {false, true})
    for (std::size_t raiser : {0u, 2u}) {
      num::set_raised(false);
      run_parts(3, beside, [&](std::size_t k) {
        if (k == raiser) num::set_raised(true);
      });
      EXPECT_TRUE(num::raised()) << beside << " " << raiser;
      num::set_raised(false);
      run_parts(3, beside, [](std::size_t) {});
      EXPECT_FALSE(num::raised());
    }
}

TEST(RunParts, AnExceptionIsThrownAgainOnceEveryPartHasEnded) {
  std::atomic<int> ended = 0;
  EXPECT_THROW(run_parts(4, true,
                         [&](std::size_t k) {
                           if (k == 1) throw std::runtime_error("part 1");
                           std::this_thread::sleep_for(std::chrono::milliseconds(10));
                           ++ended;
                         }),
               std::runtime_error);
  // Parts 0, 2 and 3 count themselves; part 1 throws before it gets there.
  EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace qv
