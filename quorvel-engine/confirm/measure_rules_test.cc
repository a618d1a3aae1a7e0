// The small rules of the measurements before a shot: repeating the recorded
// returns, returns that move, the material bars of a panel member, and the
// recorded lab parameters as the confirm reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv-json/writer.h"
#include "quorvel-engine/confirm/discovery_rerun.h"
#include "quorvel-engine/confirm/fit_step.h"
#include "quorvel-engine/confirm/run_params.h"

namespace qv::confirm {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MeasureRules, ARerunRepeatsWithinOneBillionthOfTheRecordedSize) {
  // The cases fit a tolerance of 1e-9 times one plus the recorded size: 1e-9 for a recorded 0, and
  // 4e-9 for a recorded -3.
  EXPECT_TRUE(same_returns(std::vector{1e-9, -3.0 - 4e-9}, std::vector{0.0, -3.0})) << "exactly at the tolerance";
  EXPECT_FALSE(same_returns(std::vector{2e-9}, std::vector{0.0}));
  // NaN equals nothing under ==, itself included, so a recorded NaN needs its own rule to count as
  // repeated.
  EXPECT_TRUE(same_returns(std::vector{kNaN, 1.0}, std::vector{kNaN, 1.0}));
  EXPECT_FALSE(same_returns(std::vector{kNaN}, std::vector{0.0})) << "NaN on one side only";
  EXPECT_FALSE(same_returns(std::vector{0.0}, std::vector{kNaN}));
  EXPECT_FALSE(same_returns(std::vector{1.0}, std::vector{1.0, 1.0})) << "counts differ";
}

TEST(MeasureRules, ReturnsMoveOnlyWhenFiniteAndNotConstant) {
  // One value or none cannot vary, and a single infinite or NaN entry is enough to stop a series
  // from counting as moving.
  const struct {
    std::vector<double> r;
    bool moves;
  } cases[] = {
      {{0.01, -0.02, 0.005}, true}, {{0.01}, false},        {{0.01, 0.01, 0.01}, false},
      {{0.01, kInf, 0.0}, false},   {{0.01, kNaN, 0.0}, false}, {{}, false},
      {{1.0, 1.0 + 1e-15}, false},  // the deviation is below 1e-12 of the mean
  };
  for (const auto& c : cases) EXPECT_EQ(returns_move(c.r), c.moves) << c.r.size();
}

TEST(MeasureRules, TheStepMustFitTheMedianHoldingPeriod) {
  // A step above one bar must fit twice into the median hold, rounded down. Step 2 needs 4 bars,
  // so a median of 3 is refused, while 4.5 becomes 4 and just fits.
  const std::vector<std::uint64_t> three{2, 3, 9};  // median 3
  auto coarse = step_refusal(2, three, true);
  ASSERT_TRUE(coarse);
  EXPECT_EQ(coarse->code, -32072);
  EXPECT_EQ(coarse->message, "this strategy changes position faster than Confirm can step");
  EXPECT_EQ(json::write(coarse->data), R"({"kind":"block_too_coarse","step_bars":2,"hold_bars":3})");
  EXPECT_FALSE(step_refusal(1, three, true)) << "a step of one bar always fits";
  EXPECT_FALSE(step_refusal(2, std::vector<std::uint64_t>{4, 5}, true)) << "median 4.5 holds 4 bars, twice the step";
  // Without holding periods the refusal is discovery_flat, even for the one-bar step that
  // otherwise fits.
  EXPECT_EQ(step_refusal(1, {}, true)->kind(), "discovery_flat");
  EXPECT_EQ(step_refusal(1, three, false)->kind(), "discovery_flat") << "no reply delay";
}

TEST(MeasureRules, AMemberNeedsHalfTheTailOnlyOnALongRiskRow) {
  // With 376 as the first argument the need is 250 bars. From 377 it is half the second argument,
  // rounded up and capped at 250: 300 gives 150, 301 gives 151, and 900 gives 250 rather than 450.
  EXPECT_EQ(material_bars_needed(376, 300), 250u);
  EXPECT_EQ(material_bars_needed(377, 300), 150u);
  EXPECT_EQ(material_bars_needed(377, 301), 151u) << "half rounded up";
  EXPECT_EQ(material_bars_needed(1000, 900), 250u);
}

TEST(MeasureRules, LabParametersAreReadByExactKeyAndKind) {
  // The object keeps repeated keys in order, so a lookup has to choose between "abc" and "second".
  const pyjson::Object params{{"_lab_idea_id", pyjson::PyJson::str("abc")},
                              {"_lab_held_back", pyjson::PyJson::str("true")},
                              {"_lab_idea_id", pyjson::PyJson::str("second")},
                              {"_LAB_ENTRY", pyjson::PyJson::str("strategy")}};
  EXPECT_EQ(params::param_str(params, "_lab_idea_id"), "abc") << "the first entry of the key";
  EXPECT_EQ(params::param_str(params, "_lab_entry"), std::nullopt) << "keys compare exactly";
  EXPECT_EQ(params::param_bool(params), std::nullopt) << "the text \"true\" is no boolean";
  const pyjson::Object held{{"_lab_held_back", pyjson::PyJson::boolean(false)}};
  // A stored false is a present value and must stay distinct from nullopt, which means missing or
  // of another kind.
  EXPECT_EQ(params::param_bool(held), false);
  EXPECT_EQ(params::param_str(held, "_lab_held_back"), std::nullopt);
}

}  // namespace
}  // namespace qv::confirm
