#include "qv-engine/lives.h"

#include <cmath>

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;

frame::Index daily(std::size_t n, std::int64_t step = kDay) {
  frame::Index index;
  for (std::size_t i = 0; i < n; ++i) index.values.push_back(std::int64_t(i) * step);
  return index;
}

std::vector<double> priced_then_gone(std::size_t priced, std::size_t gone) {
  std::vector<double> v(priced, 10.0);
  v.resize(priced + gone, NAN);
  return v;
}

TEST(Lives, AStopForGoodNeedsSixBarsAndFiveDays) {
  // 6 trailing bars, the last exactly 5 days after the last price: dead.
  frame::Index six{{0, kDay, kDay + kDay / 2, 2 * kDay, 3 * kDay, 4 * kDay, 4 * kDay + kDay / 2, 6 * kDay}, std::nullopt};
  auto lives = Lives::of(six, {priced_then_gone(2, 6)});
  EXPECT_EQ(lives.last_priced[0], 1u);
  EXPECT_EQ(lives.dead_from[0], 1u);
  EXPECT_EQ(lives.span, 6 * kDay);
  // Five trailing bars over many days: alive.
  EXPECT_FALSE(Lives::of(daily(8, 3 * kDay), {priced_then_gone(3, 5)}).dead_from[0]);
  // Six trailing bars within less than five days: alive.
  EXPECT_FALSE(Lives::of(daily(10, kDay / 2), {priced_then_gone(4, 6)}).dead_from[0]);
  auto never = Lives::of(daily(3), {{NAN, NAN, NAN}});
  EXPECT_FALSE(never.last_priced[0] || never.dead_from[0]);
  EXPECT_EQ(Lives::of(frame::Index{}, {}).span, 0);
}

TEST(Lives, HeldAtDeathListsNonZeroHoldings) {
  auto lives = Lives::of(daily(12), {priced_then_gone(4, 8), priced_then_gone(5, 7), priced_then_gone(3, 9),
                                     std::vector<double>(12, 1.0)});
  Columns held = {std::vector<double>(12, 2.0), std::vector<double>(12, 0.0), std::vector<double>(12, NAN),
                  std::vector<double>(12, 5.0)};
  auto dead = lives.held_at_death(held);
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].symbol, 0u);
  EXPECT_EQ(dead[0].bar, 3u);
  EXPECT_EQ(dead[0].shares, 2.0);
}

TEST(StaleHoldings, WarnOnlyPastTheLimit) {
  PricePanel panel{daily(12), {"A", "B"}, {}, {}, {}, {}};
  std::vector<double> a = {1, NAN, NAN, NAN, NAN, NAN, NAN, 2, 2, 2, 2, 2};  // 6 missing bars
  std::vector<double> b = {1, 1, NAN, NAN, NAN, NAN, NAN, 1, 1, 1, 1, 1};    // 5 missing bars
  Columns held = {std::vector<double>(12, 3.0), std::vector<double>(12, NAN)};
  auto warnings = config::stale_holding_warnings(panel, panel.symbols, held, {a, b}, 5);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "A was held for 6 bars with no price (from 1970-01-02 00:00:00). It is valued at its last price; it may be "
            "delisted or the data may be missing.");
  // Not held while the price is missing: no warning.
  Columns flat = {std::vector<double>(12, 0.0), std::vector<double>(12, 0.0)};
  EXPECT_TRUE(config::stale_holding_warnings(panel, panel.symbols, flat, {a, b}, 5).empty());
  // The earlier of two equal runs is named.
  std::vector<double> twice = {1, NAN, NAN, 1, NAN, NAN, 1, 1, 1, 1, 1, 1};
  auto first = config::stale_holding_warnings(panel, {"A"}, held, {twice}, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("for 2 bars with no price (from 1970-01-02 00:00:00)"), std::string::npos) << first[0];
  // A bar not held ends a run within the missing prices; holdings shorter
  // than the prices end the count where they end.
  Columns sold_once = {{3, 3, 3, 0, 3, 3, 3, 3, 3, 3, 3, 3}};
  auto split = config::stale_holding_warnings(panel, {"A"}, sold_once, {a}, 2);
  ASSERT_EQ(split.size(), 1u);
  EXPECT_NE(split[0].find("for 3 bars with no price (from 1970-01-05 00:00:00)"), std::string::npos) << split[0];
  Columns short_held = {std::vector<double>(4, 3.0)};
  EXPECT_TRUE(config::stale_holding_warnings(panel, {"A"}, short_held, {a}, 3).empty());
  EXPECT_EQ(config::stale_holding_warnings(panel, {"A"}, short_held, {a}, 2).size(), 1u);
}

}  // namespace
}  // namespace qv
