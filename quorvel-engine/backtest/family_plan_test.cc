// Family unions, their plans and views, and the busy refusal.
#include "quorvel-engine/backtest/family_plan.h"

#include <gtest/gtest.h>

#include "qv-json/writer.h"
#include "quorvel-engine/confirm/confirm_fixture.h"

namespace qv::confirm {
namespace {

using testing::family;
using testing::kSecond;

constexpr std::uint64_t kNow = 1'800'000'000 * kSecond;

// The empty second member gives the family no shot histories, so a non-zero count stands for shots
// whose grades nobody can look up.
shots::Family counted(std::uint64_t count, bool closed = false) {
  return shots::Family{{family(1)}, {}, count, closed, false};
}

// Folds a plan and a refusal into one word, so that a table can expect either. The error is read
// only when there is no plan.
std::string kind_of(const Result<ShotPlan>& plan) { return plan ? "plan" : std::string(plan.error().kind()); }

TEST(FamilyBusyTest, ReplyAfterRoundsUpToWholeSeconds) {
  // A part of a second counts as a whole one: 3 seconds and one tick give 4. A reply time at or
  // before now gives 0, where a plain unsigned subtraction would wrap round. The last row is the
  // largest 64-bit value, 18446744073.7 seconds, which would overflow if the rounding added to it
  // before dividing.
  const struct {
    std::uint64_t reply, now, seconds;
  } cases[] = {{kNow + 1, kNow, 1}, {kNow + 3 * kSecond, kNow, 3}, {kNow + 3 * kSecond + 1, kNow, 4},
               {kNow, kNow, 0},     {kNow - 5 * kSecond, kNow, 0}, {~0ull, 0, 18'446'744'074}};
  for (const auto& c : cases) EXPECT_EQ(reply_after_s(c.reply, c.now), c.seconds) << c.reply - c.now;
  EXPECT_EQ(json::write(family_busy(kNow + 2 * kSecond + 1, kNow).to_json()),
            R"({"code":-32014,"message":"another confirm on this data is running; wait for its reply",)"
            R"("data":{"kind":"busy","reply_after_s":3}})");
}

TEST(FamilyPlanTest, WithoutHistoriesEveryCountedShotIsTakenAsConfirmed) {
  auto first = plan_union(counted(0), 1000, kNow, 252);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, std::get<ShotPlan>(plan_shot_at(1, {}, 1000, 252)));
  // After a Confirmed no shot can follow, while one Not supported would leave room.
  const std::vector<Grade> missed{Grade::NotSupported};
  // Shot 2 fits on 1000 bars after one miss, so the refusal below for a count of 1 comes from how
  // the ungraded shot is taken and not from the length of the tail.
  ASSERT_TRUE(std::holds_alternative<ShotPlan>(plan_shot_at(2, missed, 1000, 252)));
  for (std::uint64_t n : {1, 2}) EXPECT_EQ(kind_of(plan_union(counted(n), 1000, kNow, 252)), "slice_spent") << n;
}

TEST(FamilyPlanTest, PlannerFailuresBecomeRefusalsByShot) {
  // The same shortage gets a different word depending on the count: 149 bars are tail_too_short
  // for a first shot but slice_spent once shots were counted. The 200-bar rows have bars enough
  // but cover only 200 / 98280, about 0.002, of a year. The closed family is refused on the same
  // 500 bars that give an open one its plan.
  const struct {
    const char* name;
    shots::Family family;
    std::uint64_t tail_bars;
    double periods_per_year;
    std::string kind;
  } cases[] = {
      {"a first shot on a short tail", counted(0), 149, 252, "tail_too_short"},
      {"a third shot on a short tail", counted(2), 149, 252, "slice_spent"},
      {"a first shot on a tail too short in time", counted(0), 200, 252 * 390, "tail_too_fine"},
      {"a later shot on a tail too short in time", counted(1), 200, 252 * 390, "slice_spent"},
      {"no bars per year", counted(0), 500, 0, "invalid_input"},
      {"a closed family", counted(0, true), 500, 252, "slice_spent"},
      {"a first shot that fits", counted(0), 500, 252, "plan"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(plan_union(c.family, c.tail_bars, kNow, c.periods_per_year)), c.kind)
      << c.name;
  const auto refused = plan_union(counted(0), 149, kNow, 252);
  EXPECT_EQ(refused.error().code, -32071);
  // A search with rfind from position 0 can match only at the start, so this fixes the opening
  // words and leaves the rest of the message free.
  EXPECT_EQ(refused.error().message.rfind("this file has too few bars for a fair test", 0), 0u);
}

TEST(FamilyPlanTest, AViewOfAFamilyNoPlanFits) {
  // With no plan the bar is null and used_up_after is 0, yet shot_next still follows the count: 0
  // gives 1, and 4 gives 5 even when closed.
  EXPECT_EQ(json::write(family_view(counted(0), 20, kNow, 252)),
            R"({"shot_next":1,"bar_sharpe_ann":null,"used_up_after":0,"closed":false})");
  EXPECT_EQ(json::write(family_view(counted(4, true), 20, kNow, 252)),
            R"({"shot_next":5,"bar_sharpe_ann":null,"used_up_after":0,"closed":true})");
}

TEST(FamilyPlanTest, AViewShowsTheNextShotsBarAndHowManyMissesTheTailTakes) {
  const json::Object view = family_view(counted(0), 1000, kNow, 252);
  const auto plan = plan_union(counted(0), 1000, kNow, 252);
  ASSERT_TRUE(plan);
  EXPECT_EQ(view.find("shot_next")->as_int64(), 1);
  EXPECT_EQ(view.find("bar_sharpe_ann")->as_double(), plan->bar_sharpe_ann);
  const std::int64_t used = view.find("used_up_after")->as_int64();
  ASSERT_GE(used, 1);
  // Keeps the value within the ten shots that the loop tries.
  ASSERT_LE(used, 10);
  // Tests the number from both sides: shot k is planned after k - 1 misses and must fit exactly
  // while k is at most used. Were used 3, shots 1 to 3 would have to fit and 4 to 10 would have to
  // fail.
  for (std::int64_t k = 1; k <= 10; ++k) {
    const std::vector<Grade> misses(static_cast<std::size_t>(k - 1), Grade::NotSupported);
    EXPECT_EQ(std::holds_alternative<ShotPlan>(plan_shot_at(static_cast<std::uint64_t>(k), misses, 1000, 252)),
              k <= used)
        << k;
  }
}

class FamilyUnionTest : public testing::ConfirmHome {};

TEST_F(FamilyUnionTest, TheHeaviestFamilyHistoryPlansTheNextShot) {
  spend(1, {family(1)}, kNow, kNow);
  grade(1, shots::Grade::NotSupported, kNow);
  spend(2, {family(1)}, kNow, kNow);
  grade(2, shots::Grade::NotSupported, kNow);
  const shots::Shots all = shots();
  const ideas::Ideas none;
  // A union holds only the shots of the families asked for, so no families, or one that never
  // spent a shot, gives an empty one.
  EXPECT_TRUE(union_of(all, none, {}).shots.empty());
  EXPECT_TRUE(union_of(all, none, {family(2)}).shots.empty());
  const shots::Family both = union_of(all, none, {family(1), family(2)});
  ASSERT_EQ(both.shots.size(), 2u);
  ASSERT_EQ(both.count, 2u);

  // Two misses weigh 0.45 squared, the empty history of the second family 1:
  // the third shot is planned on the empty one, which still leaves room.
  const std::vector<Grade> two_misses(2, Grade::NotSupported);
  // Makes sure that two misses alone leave no room on 1000 bars; otherwise the plan below would
  // not show which history was used.
  ASSERT_FALSE(std::holds_alternative<ShotPlan>(plan_shot_at(3, two_misses, 1000, 252)));
  auto plan = plan_union(both, 1000, kNow, 252);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(*plan, std::get<ShotPlan>(plan_shot_at(3, {}, 1000, 252)));
  // The same two shots reached through the first family alone are refused, so the second family's
  // empty history is what made room above.
  EXPECT_EQ(kind_of(plan_union(union_of(all, none, {family(1)}), 1000, kNow, 252)), "slice_spent");
}

}  // namespace
}  // namespace qv::confirm
