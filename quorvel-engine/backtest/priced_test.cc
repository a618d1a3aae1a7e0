/*
 * Prices two symbols built in memory and checks the fill that is picked, the result of a plainly
 * held position and the texts of both refusals.
 */
#include "quorvel-engine/backtest/priced.h"

#include <gtest/gtest.h>

namespace qv::step_runner {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;

// Both symbols get the same closes, which rise 10%, rise 10% again and then stay flat; the opens,
// when asked for, equal the closes, so only the presence of the column differs.
Dataset prices(bool opens) {
  Dataset d;
  for (const std::string name : {"A", "B"}) {
    frame::Frame f;
    f.index.values = {kDay, 2 * kDay, 3 * kDay, 4 * kDay};
    f.columns = {{"close", {100, 110, 121, 121}}};
    if (opens) f.columns.emplace_back("open", std::vector<double>{100, 110, 121, 121});
    d.frames.emplace_back(name, std::move(f));
  }
  return d;
}

TEST(Priced, FillFollowsTheFirstSymbolsColumns) {
  const std::vector<std::string> ab = {"A", "B"};
  EXPECT_EQ(Priced::of(prices(false), ab)->fill, "close");
  EXPECT_EQ(Priced::of(prices(true), ab)->fill, "open");
  EXPECT_EQ(Priced::of(prices(true), std::vector<std::string>{})->fill, "close") << "an empty set";
}

TEST(Priced, RunsWeightRowsAndRefusesRowsThatDoNotFit) {
  const std::vector<std::string> a = {"A"}, ab = {"A", "B"};
  auto priced = Priced::of(prices(false), ab);
  ASSERT_TRUE(priced) << priced.error();
  const std::vector<std::int64_t> bars = {kDay, 2 * kDay, 3 * kDay, 4 * kDay};
  // One row per bar with full weight in A; the members may be fewer than the symbols priced, here
  // A out of A and B.
  const std::vector<Row> held = {{1.0}, {1.0}, {1.0}, {1.0}};
  auto run = priced->run(bars, std::nullopt, a, held, 0, 0, 252);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->index.values, bars);
  EXPECT_EQ(run->symbols, a);
  ASSERT_EQ(run->returns.size(), 4u);
  // Decided at the first close, held from the second bar with lag 1: no
  // cost, so the last bar earns nothing and the equity ends between +10%
  // and +21% of the start.
  EXPECT_EQ(run->returns.back(), 0.0);
  EXPECT_GT(run->equity.back(), 110000 * 0.999);
  EXPECT_LT(run->equity.back(), 121000 * 1.001);

  // The second row has one weight for two members.
  const std::vector<Row> short_row = {{1.0, 0.5}, {1.0}, {1.0, 0.5}, {1.0, 0.5}};
  EXPECT_EQ(priced->run(bars, std::nullopt, ab, short_row, 0, 0, 252).error(),
            "a weight row is shorter than the member count");
  // Three rows meet four bars; each is long enough for its one member, so only the row count can
  // be refused.
  EXPECT_EQ(priced->run(bars, std::nullopt, a, std::vector<Row>(3, Row{1.0}), 0, 0, 252).error(),
            "the weight rows are not one per bar");
}

}  // namespace
}  // namespace qv::step_runner
