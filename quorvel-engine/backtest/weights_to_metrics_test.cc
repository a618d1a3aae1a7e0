/*
 * Runs small made-up datasets through the bridge and checks the returns, metrics, warnings and
 * refusals that come back. `daily` makes the prices and `flat` the weights table, so a case sets
 * little more than names, row counts and weights. One case goes through a file with `run_one`, and
 * the last two check the parameter and JSON conversions alone.
 */
#include "quorvel-engine/backtest/weights_to_metrics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/cc/temp_dir.h"

namespace qv::backtest {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;

// Every symbol gets the same daily timestamps, in nanoseconds, so they line up without gaps.
// Closes cycle from 100 + s to 106 + s every seven bars, which gives nonzero returns.
Dataset daily(int symbols, int bars) {
  Dataset d;
  for (int s = 0; s < symbols; ++s) {
    frame::Frame f;
    std::vector<double> close;
    for (int i = 0; i < bars; ++i) {
      f.index.values.push_back(1'704'067'200'000'000'000 + i * kDay);
      close.push_back(100.0 + s + (i % 7));
    }
    f.columns = {{"close", close}};
    d.frames.emplace_back("S" + std::to_string(s), std::move(f));
  }
  return d;
}

// Sets no times, so the rows can be matched to the prices by count alone.
weights::Weights flat(std::vector<std::string> names, std::size_t rows, double w) {
  weights::Weights out;
  out.names = std::move(names);
  out.columns.assign(out.names.size(), std::vector<double>(rows, w));
  return out;
}

TEST(WeightsToMetrics, OneColumnOverOneSymbolTakesTheSymbolsName) {
  auto ran = run_weights(flat({"anything"}, 50, 0.0), daily(1, 50), Costs{});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->fill, "close");
  EXPECT_EQ(ran->returns.values, std::vector<double>(50, 0.0));
  std::vector<std::string> keys;
  for (const auto& [k, v] : ran->metrics) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"total_return", "cagr", "volatility", "sharpe", "sortino", "max_drawdown",
                                            "calmar", "hit_rate", "avg_trade", "n_closed_trades", "ruined"}));
  EXPECT_TRUE(ran->metrics.find("sharpe")->is_null());  // flat equity
  EXPECT_TRUE(ran->metrics.find("n_closed_trades")->is_integer());
  EXPECT_TRUE(ran->metrics.find("ruined")->is_bool());
}

TEST(WeightsToMetrics, Refusals) {
  auto rows = run_weights(flat({"S0"}, 99, 0.0), daily(1, 100), Costs{});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "backtest failed: the weights have no time column and 99 rows, but the prices have 100 rows");
  EXPECT_EQ(rows.error().kind(), "backtest_failed");
  EXPECT_EQ(rows.error().code, -32032);
  // The row count matches here, so the refusal comes from the columns: NOPE is not one of the
  // data's symbols, S0 and S1.
  auto gap = run_weights(flat({"S0", "NOPE"}, 100, 0.0), daily(2, 100), Costs{});
  ASSERT_FALSE(gap);
  EXPECT_TRUE(gap.error().message.starts_with("backtest failed: the strategy returned weights for 2 columns"))
      << gap.error().message;
}

TEST(WeightsToMetrics, SurvivorshipWarningNeedsTenSymbolsOverAYear) {
  const std::string warning =
      "No symbol in this file stops trading before its end. The file may hold only assets that survived; if dead "
      "ones were dropped, results are too high.";
  // Each case without a warning misses one condition: nine symbols over 730 bars, or twelve
  // symbols over 300 bars. The exact limits are not pinned.
  struct Case {
    int symbols, bars;
    bool warned;
  } cases[] = {{12, 730, true}, {9, 730, false}, {12, 300, false}};
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (int s = 0; s < c.symbols; ++s) names.push_back("S" + std::to_string(s));
    auto ran = run_weights(flat(names, c.bars, 0.0), daily(c.symbols, c.bars), Costs{});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->survivors_only, c.warned) << c.symbols << " " << c.bars;
    EXPECT_EQ(std::find(ran->warnings.begin(), ran->warnings.end(), warning) != ran->warnings.end(), c.warned);
  }
}

TEST(WeightsToMetrics, WeightsInAnotherOrderRunAsInTheDatasOrder) {
  // The data's order runs on the panel built for the survivorship test;
  // any other order has its own panel built. Both hold the same book.
  weights::Weights in_order = flat({"S0", "S1", "S2"}, 100, 0.0), shuffled = flat({"S2", "S0", "S1"}, 100, 0.0);
  const double held[] = {0.2, -0.3, 0.4};
  for (std::size_t r = 0; r < 100; ++r)
    for (std::size_t s = 0; s < 3; ++s) {
      // Every ninth row, from row 4, goes flat, which closes the open positions and gives trades
      // to count. Other rows hold 1.0 to 1.4 times `held`, so there is turnover for the costs to
      // act on.
      double w = r % 9 == 4 ? 0.0 : held[s] * (1 + 0.1 * double(r % 5));
      in_order.columns[s][r] = w;
      // Puts S0 in column 1, S1 in column 2 and S2 in column 0, matching the shuffled names.
      shuffled.columns[(s + 1) % 3][r] = w;
    }
  Costs costs{};
  costs.commission_bps = 5;
  costs.slippage_bps = 5;
  auto a = run_weights(in_order, daily(3, 100), costs);
  auto b = run_weights(shuffled, daily(3, 100), costs);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->returns.values.size(), 100u);
  ASSERT_EQ(b->returns.values.size(), 100u);
  // A tolerance, since adding the symbols in another order can change the last digits of a
  // floating-point sum.
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(a->returns.values[i], b->returns.values[i], 1e-12) << i;
  // Without this, two runs of nothing but zeros would pass the comparison.
  EXPECT_NE(a->returns.values[50], 0.0);
  EXPECT_EQ(a->n_closed_trades, b->n_closed_trades);
  EXPECT_GT(a->n_closed_trades, 0u);
}

TEST(WeightsToMetrics, AnUnreadableWeightsFileFailsAndIsGone) {
  testing::TempDir dir;
  auto file = dir.write("w.arrow", "not arrow");
  const Dataset data = daily(1, 10);
  auto ran = run_one(file, data, run_prices(data.panels()), Costs{});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().message.starts_with("backtest failed: ")) << ran.error().message;
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WeightsToMetrics, CostsReadBackFromRecordedParams) {
  using pyjson::PyJson;
  // An integer and a float both read as doubles, while the string "10" is not parsed as a number
  // and leaves the borrow cost empty, as a missing key does.
  RecordedCosts c = costs_of({{"_lab_commission_bps", PyJson::from(10)},
                              {"_lab_slippage_bps", PyJson::number(2.5)},
                              {"_lab_borrow_bps", PyJson::str("10")}});
  EXPECT_EQ(c.commission_bps, 10.0);
  EXPECT_EQ(c.slippage_bps, 2.5);
  EXPECT_FALSE(c.borrow_bps.has_value());
  EXPECT_FALSE(costs_of({}).commission_bps.has_value());
}

TEST(WeightsToMetrics, ToPyjsonKeepsIntegersOfAnySizeAndOrder) {
  using pyjson::PyJson;
  // Thirty digits do not fit in 64 bits, and the double beside them is only 1.2e29, so the exact
  // text can come only from the stored digits.
  json::Value v = json::Object{{"b", json::BigInteger{"123456789012345678901234567890", 1.2e29}},
                               {"a", json::Array{-5, 1.5, true, nullptr, "x"}}};
  PyJson p = to_pyjson(v);
  ASSERT_EQ(p.kind(), PyJson::Kind::Object);
  // Insertion order is kept: sorting would put "a" first.
  EXPECT_EQ(p.as_object()[0].first, "b");
  EXPECT_EQ(p.as_object()[0].second.int_text(), "123456789012345678901234567890");
  const auto& a = p.as_object()[1].second.as_array();
  EXPECT_EQ(a[0].int_text(), "-5");
  EXPECT_EQ(a[1].kind(), PyJson::Kind::Float);
  EXPECT_EQ(a[2].kind(), PyJson::Kind::Bool);
  EXPECT_EQ(a[3].kind(), PyJson::Kind::Null);
  EXPECT_EQ(a[4].as_str(), "x");
}

}  // namespace
}  // namespace qv::backtest
