/*
 * Pins down the numeric conventions of the strategy runtime on inputs small enough to check by
 * hand: missing values, first defined bars, calendar keys, tie-breaking and the stop rule. Each
 * test calls the runtime functions directly and shares no state with the others. Most comparisons
 * of doubles are exact, so a change in the order of floating-point operations can show up here.
 */
#include "qv-strategy/runtime/runtime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::runtime {
namespace {

TEST(Runtime, MissingValuesAndComparisons) {
  Series s{1, 2, 3};
  EXPECT_TRUE(std::isnan(at(s, 1, 2)));
  // Reading 2 bars back from bar 1 falls before the series and gives NaN, which then makes the
  // comparison false.
  EXPECT_FALSE(cmp_op(">", at(s, 1, 2), 0));
  EXPECT_FALSE(crosses_above(3, 1, at(s, 0, 1), 2));
  EXPECT_TRUE(cmp_op("==", 1.0, 1.0 + 1e-10));
  EXPECT_FALSE(cmp_op("!=", 1.0, 1.0 + 1e-10));
  EXPECT_FALSE(cmp_op("==", NAN, NAN));
  // Unlike the built-in operator, "!=" is false too when an operand is NaN.
  EXPECT_FALSE(cmp_op("!=", NAN, 1));
  EXPECT_EQ(bad_close({1, 2, 0, -1}), 2);
  EXPECT_EQ(bad_close({1, 2}), -1);
}

TEST(Runtime, IndicatorsFirstDefinedBars) {
  Series flat(10, 5.0), rising{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Series rsi = ind_rsi(flat, 3);
  EXPECT_TRUE(std::isnan(rsi[2]));
  // Three price changes are needed, so bar 3 is the first value; with neither gains nor losses it
  // is 50.
  EXPECT_EQ(rsi[3], 50.0);
  EXPECT_EQ(ind_rsi(rising, 3)[9], 100.0);
  Series ema = ind_ema(Series{1, 2}, 3);
  EXPECT_TRUE(std::isnan(ema[0]) && std::isnan(ema[1]));
  Series sig = ind_macd_signal(rising, 2, 4, 3);  // defined from slow + signal - 2 = 5
  EXPECT_TRUE(std::isnan(sig[4]));
  EXPECT_TRUE(std::isfinite(sig[5]));
  EXPECT_EQ(ind_bbz(flat, 4)[3], 0.0);
  EXPECT_EQ(ind_sma(rising, 3)[2], 2.0);
  EXPECT_TRUE(std::isnan(ind_sma(rising, 3)[1]));
  // The peak is 10 and the low after it 5, so (10 - 5) / 10 = 0.5.
  EXPECT_EQ(ind_max_drawdown(Series{10, 5, 8}, 3)[2], 0.5);
  EXPECT_EQ(ind_atr(Series{}, Series{}, Series{}, 3).size(), 0u);
}

TEST(Runtime, WeeksStartOnMonday) {
  std::int64_t monday = period_key("weekly", 1970, 1, 5);
  EXPECT_EQ(period_key("weekly", 1970, 1, 11), monday);
  EXPECT_NE(period_key("weekly", 1970, 1, 4), monday);
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(period_key("monthly", 2024, 2, 29), 2024 * 12 + 1);
}

TEST(Runtime, AllocationHelpers) {
  // Equal scores keep candidate order.
  EXPECT_EQ(select_ranked({0, 1, 2}, {1, 1, 1}, true, 2), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(select_ranked({0, 1, 2}, {3, 1, 2}, false, 5), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(select_ranked({0, 1, 2}, {3, 1, 2}, false, 1), (std::vector<std::size_t>{1}));
  std::vector<Weights> kids{{1, 0}, {0, 1}};
  // With no usable sigma the split falls back to equal weights.
  EXPECT_EQ(combine_vol(kids, {NAN, 0}, true, 2), (Weights{0.5, 0.5}));
  EXPECT_EQ(combine_vol(kids, {1, 3}, false, 2), (Weights{0.25, 0.75}));
  EXPECT_EQ(combine_specified(kids, {0, 0}, 2), (Weights{0, 0}));
  // Tied values rank by position: order 1, 0, 2 divided by n - 1 = 2.
  EXPECT_EQ(normalize({3, 1, 3}, "rank"), (std::vector<double>{0.5, 0.0, 1.0}));
  EXPECT_EQ(normalize({2, 2}, "zscore"), (std::vector<double>{0.0, 0.0}));
}

TEST(Runtime, AStoppedLongWaitsOneBar) {
  Series closes{100, 90, 95, 96};
  std::vector<bool> le{true, true, true, false}, none(4, false);
  RuleParams p;
  p.fraction = 0.5;
  p.stop_loss = 0.05;
  // The fall from 100 to 90 is past the 5% stop, so bar 1 is flat although entry is true; bar 2
  // enters again and bar 3 holds without an entry signal.
  EXPECT_EQ(run_rule(closes, le, none, none, none, p, {}), (Series{0.5, 0.0, 0.5, 0.5}));
}

}  // namespace
}  // namespace qv::runtime
