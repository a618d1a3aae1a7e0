#include "quorvel-engine/confirm/shot_task.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::shot_task {
namespace {

TEST(ShotTaskTest, AGuardHoldsItsPermitsAndWakesItsWaitersWhenDropped) {
  const std::string idea(32, 'd');
  sys::Semaphore slots(2);
  auto guard = ShotGuard::enter(idea);
  ASSERT_TRUE(guard);
  guard->hold(*slots.try_acquire());
  guard->hold(*slots.try_acquire());
  EXPECT_EQ(slots.available(), 0u);
  EXPECT_TRUE(is_live(idea));
  EXPECT_FALSE(is_live(std::string(32, 'e')));

  const auto state = guard->state();
  EXPECT_FALSE(state->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  std::thread dropper([&] { guard.reset(); });
  EXPECT_TRUE(state->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  dropper.join();
  EXPECT_EQ(slots.available(), 2u);
  EXPECT_FALSE(is_live(idea));
  EXPECT_TRUE(ShotGuard::enter(idea)) << "a dropped guard frees its idea";
}

TEST(ShotTaskTest, ThisProcesssLeaseIsFixed) {
  EXPECT_EQ(me(), shots::Lease::current());
  EXPECT_EQ(&me(), &me());
}

}  // namespace
}  // namespace qv::shot_task
