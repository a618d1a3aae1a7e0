/*
 * Checks two rules a run is prepared under: who may use a runtime inside the project, read from a
 * hand-built trust, and how time_left shrinks as a back-dated start eats the budget.
 */
#include <gtest/gtest.h>

#include "quorvel-engine/backtest/prepared.h"

namespace qv::backtest {
namespace {

TEST(Prepare, ARuntimeInsideTheProjectIsRefusedUnlessTheUserAllowsIt) {
  using trust::Caller;
  struct Case {
    Caller caller;
    bool outside_asked;
    bool refused;
  } cases[] = {
      {Caller::user, false, false},       {Caller::user, true, true},
      {Caller::contained, false, true},   {Caller::uncontained, false, true},
      {Caller::outside, false, true},     {Caller::headless, false, true},
      {Caller::headless, true, true},
  };
  for (const auto& c : cases) {
    trust::Trust t;
    t.caller = c.caller;
    t.runtime_outside_project = c.outside_asked;
    EXPECT_EQ(runtime_inside_refused(t), c.refused) << trust::caller_name(c.caller) << " " << c.outside_asked;
  }
}

TEST(Prepare, TimeLeftIsCappedByTheRunLimitAndTheBudget) {
  Prepared p;
  p.start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.time_left(), std::chrono::nanoseconds(kRunLimit));
  // With 1790 of the 1800 seconds gone, the budget and not the 600 s run limit decides; the lower
  // bound leaves the test one second to run in.
  p.start = std::chrono::steady_clock::now() - std::chrono::seconds(1790);
  EXPECT_LE(p.time_left(), std::chrono::nanoseconds(std::chrono::seconds(10)));
  EXPECT_GT(p.time_left(), std::chrono::nanoseconds(std::chrono::seconds(9)));
  // The elapsed time now reaches or passes the budget, and the result stops at zero.
  p.start = std::chrono::steady_clock::now() - kBudget;
  EXPECT_EQ(p.time_left(), std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace qv::backtest
