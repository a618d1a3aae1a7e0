#include "quorvel-engine/backtest/held_plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-sys/sha256.h"

namespace qv::step_runner {
namespace {

TEST(HeldSeed, OneSeedForEverySetUnderTheRule) {
  const Pins pins = {{"s.py", std::string(64, 'a')}};
  const json::Object a{{"n", 3}}, b{{"n", 4}};
  auto sa = held_seed(true, "slice", "run", a, pins), sb = held_seed(true, "slice", "run", b, pins);
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(*sa, *sb);
  EXPECT_EQ(held_seed(true, "slice", "run", a, pins), sa) << "the same inputs, the same seed";
  EXPECT_NE(*held_seed(false, "slice", "run", a, pins), *held_seed(false, "slice", "run", b, pins));
  EXPECT_NE(*held_seed(true, "other", "run", a, pins), *sa);
  // The seed is the first 8 hex digits of the text's hash.
  auto id = code_identity::code_id(pins, "run", json::Object{}, std::nullopt);
  ASSERT_TRUE(id);
  EXPECT_EQ(*sa, std::stoul(sys::sha256_hex("slice\n" + *id).substr(0, 8), nullptr, 16));
  EXPECT_FALSE(held_seed(false, "slice", "run", json::Object{{"x", json::Value(std::nan(""))}}, pins));
}

TEST(HeldSeed, RecordIdsReadTheRuleFromTheStoredParams) {
  const Pins pins;
  const json::Object params{{"n", 3}};
  auto ruled = record_ids(json::Object{{"n", 3}, {"_lab_seed_rule", 2}}, "k", "run", params, pins);
  auto plain = record_ids(json::Object{{"n", 3}, {"_lab_seed_rule", 2.0}}, "k", "run", params, pins);
  ASSERT_TRUE(ruled && plain);
  EXPECT_EQ(ruled->code_id, *code_identity::code_id(pins, "run", params, std::nullopt));
  EXPECT_EQ(ruled->seed, *held_seed(true, "k", "run", params, pins));
  EXPECT_EQ(plain->seed, *held_seed(false, "k", "run", params, pins)) << "only the integer 2 is the rule";
}

TEST(PlanGrown, StepsRunsAndReplyTimes) {
  struct Case {
    double run_s;
    std::uint64_t visible, tail;
    Growth growth;
    std::uint64_t step, runs;
    std::uint16_t reply_after;
  } cases[] = {
      // m = 1: one step, one run; W = 2.5 × (1 + 1)/(2·100) + 2.5 = 2.525, M = 3.
      {1, 100, 2, {}, 1, 1, 10},
      // The budget cannot hold a run: step m, one run.
      {1790, 100, 50, {}, 49, 1, 1800},
      {1790, 100, 2, {}, 1, 1, 1800},
      {0, 100, 0, {}, 1, 0, 10},  // no tail: no runs
      // Many small steps fit: o = floor(1780 / 2.5 / 10) = 71 ≥ m.
      {10, 100, 50, {}, 1, 49, 1800},
      // Two or more symbols cost k × R × 7 µs up front: 700 s, so E = 702.525
      // and the reply waits for the first mark past E + 20.
      {1, 100, 2, {1.0, 1000, 100000}, 1, 1, 960},
  };
  for (const auto& c : cases) {
    Plan p = plan_grown(c.run_s, c.visible, c.tail, c.growth);
    EXPECT_EQ(p.step, c.step) << c.run_s << " " << c.tail;
    EXPECT_EQ(p.runs, c.runs) << c.run_s << " " << c.tail;
    EXPECT_EQ(p.reply_after_s, c.reply_after) << c.run_s << " " << c.tail;
  }
  EXPECT_NEAR(plan_grown(1, 100, 2, {}).estimated_s, 2.525, 1e-9);
  // With the budget short of the estimate the step grows until it fits.
  Plan grown = plan_grown(5, 10, 400, {});
  EXPECT_GT(grown.step, 1u);
  EXPECT_LE(grown.estimated_s + 3, 1800.0);
  EXPECT_GT(plan_grown(5, 10, 400, {}).runs * grown.step, 398u) << "the steps still cover the tail";
  EXPECT_EQ(grown.reply_after_s, 1800);
  // A growth exponent other than 1 averages the powers.
  EXPECT_NEAR(plan_grown(1, 1, 2, {2.0, 0, 0}).estimated_s, 2.5 * 4, 1e-9);
}

}  // namespace
}  // namespace qv::step_runner
