/*
 * Scores a small panel of two assets over six daily bars and checks the result against values that
 * can be worked out by hand. Each test builds its own fixture, takes a context that looks into it,
 * and calls score_tail; the later tests change one input to reach the refusals and the caller's
 * flag.
 */
#include "quorvel-engine/backtest/score_tail.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::step_runner {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;
const std::vector<std::string> kAB = {"A", "B"};
const std::vector<std::int64_t> kBars = {kDay, 2 * kDay, 3 * kDay, 4 * kDay, 5 * kDay, 6 * kDay};

// A moves by 10%, 10%, 0%, 10% and 10%. B has no close at bar 3, so its next return spans the gap:
// 60.5 / 55 - 1 = 0.1 at bar 4.
Dataset prices() {
  Dataset d;
  const std::vector<std::vector<double>> closes = {{100, 110, 121, 121, 133.1, 146.41},
                                                   {50, 50, 55, std::nan(""), 60.5, 66.55}};
  for (std::size_t j = 0; j < 2; ++j) {
    frame::Frame f;
    f.index.values = kBars;
    f.columns = {{"close", closes[j]}};
    d.frames.emplace_back(kAB[j], std::move(f));
  }
  return d;
}

// The context borrows the fixture's vectors and prices, so the fixture must outlive it, and a
// vector should be changed before context() is called, since growing it later would leave the
// spans stale.
struct Fixture {
  Priced priced = *Priced::of(prices(), kAB);
  std::vector<Row> rows = {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {1.0, -0.5}, {0.75, 0.25}, {0.75, 0.25}};
  std::vector<bool> s1 = {true, false};
  // Counted from 1, unlike the bar indices below: mark 4 is the row {1.0, -0.5}.
  std::vector<std::uint64_t> marks = {3, 4, 5};
  // The run has six bars, so 99 lies past its end and must read as NaN.
  std::vector<std::uint64_t> step_bars = {2, 3, 99};
  std::vector<std::uint64_t> held_bars = {3, 4, 5};
  std::vector<std::uint64_t> picks = {4, 5, 6};

  ScoreContext context() const {
    return ScoreContext{.priced = priced,
                        .members = kAB,
                        .bars = kBars,
                        .tz = std::nullopt,
                        .rows = rows,
                        .s1 = s1,
                        .marks = marks,
                        .step_bars = step_bars,
                        .held_bars = held_bars,
                        .risk_n = 3,
                        .risk_picks = picks,
                        .held_n = 4,
                        .commission_bps = 0,
                        .borrow_bps = 0,
                        .bars_per_year = 252,
                        .dead_held = false};
  }
};

TEST(ScoreTail, ReadsThePanelAndEachMemberAtTheStepsAndTheHeldBars) {
  const Fixture f;
  auto scored = score_tail(f.context());
  ASSERT_TRUE(scored) << scored.error();
  const PanelScore& s = scored->score;
  EXPECT_EQ(s.s1_exposure, (std::vector<double>{0.5, 1.0, 0.75})) << "only A is in S1";
  EXPECT_EQ(s.member_weights, (std::vector<std::vector<double>>{{0.5, 1.0, 0.75}, {0.5, -0.5, 0.25}}));
  // The size is asserted, not just expected, because the next lines index into the vector.
  ASSERT_EQ(s.step_returns.size(), 3u);
  EXPECT_TRUE(std::isnan(s.step_returns[2])) << "a step bar past the run";
  ASSERT_EQ(s.first_returns.size(), 4u);
  // Step bars 2 and 3 fall within the four returns kept by held_n, so both lists must show the
  // same returns of the S1 run.
  EXPECT_EQ(s.step_returns[0], s.first_returns[2]);
  EXPECT_EQ(s.step_returns[1], s.first_returns[3]);

  ASSERT_EQ(s.member_own_returns.size(), 2u);
  EXPECT_NEAR(s.member_own_returns[0][0], 0.0, 1e-12);
  EXPECT_NEAR(s.member_own_returns[0][1], 0.1, 1e-12);
  EXPECT_NEAR(s.member_own_returns[0][2], 0.1, 1e-12);
  EXPECT_EQ(s.member_own_returns[1][0], 0.0) << "B has no close at bar 3";
  EXPECT_NEAR(s.member_own_returns[1][1], 0.1, 1e-12) << "the NaN close is skipped";
  // B's missing close at bar 3 is the first held bar, which makes its first entry false.
  EXPECT_EQ(s.member_valid, (std::vector<std::vector<bool>>{{true, true, true}, {false, true, true}}));
  EXPECT_EQ(s.member_step_returns.size(), 2u);
  EXPECT_FALSE(s.dead_held);

  EXPECT_EQ(scored->held.rows.size(), 2u) << "the risk of the first n - 1 bars";
  EXPECT_EQ(scored->held.held.size(), 3u);
  EXPECT_EQ(scored->risks.members.size(), 2u);
  EXPECT_EQ(scored->risks.s1.held.size(), 3u);
}

TEST(ScoreTail, ACallersFaultStopsThePassWithAText) {
  struct Case {
    const char* what;
    void (*breach)(Fixture&);
  };
  // Each breach is caught before any pricing: the fixture has six rows, so mark 7 is one too many,
  // and row 1 keeps a single weight for two members.
  const Case cases[] = {
      {"a row shorter than the member count", [](Fixture& f) { f.rows[1] = {0.5}; }},
      {"a step mark of 0", [](Fixture& f) { f.marks[0] = 0; }},
      {"a step mark past the rows", [](Fixture& f) { f.marks[2] = 7; }},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, so that one breach cannot cause the next case's refusal.
    Fixture f;
    c.breach(f);
    auto scored = score_tail(f.context());
    ASSERT_FALSE(scored) << c.what;
    EXPECT_EQ(scored.error(), "the panel pass stopped") << c.what;
  }
}

TEST(ScoreTail, AFlagOfTheCallerIsKept) {
  Fixture f;
  ScoreContext context = f.context();
  // The same fixture gives false in the first test, so true here can only come from the caller's
  // flag.
  context.dead_held = true;
  EXPECT_TRUE(score_tail(context)->score.dead_held);
}

}  // namespace
}  // namespace qv::step_runner
