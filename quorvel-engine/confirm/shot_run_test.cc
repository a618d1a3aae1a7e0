// A spent shot run end to end on a real shots chain, with a tail shorter
// than one step, so that no rerun starts and the spend's own weights row is
// graded over the whole tail.
#include "quorvel-engine/confirm/shot_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qv-validate/discovery.h"
#include "quorvel-engine/confirm/confirm_fixture.h"
#include "quorvel-engine/confirm/shot_finish.h"

namespace qv::confirm {
namespace {

using testing::family;
using testing::id32;
using testing::kSecond;

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::size_t kVisible = 300, kTail = 300;

// Daily closes whose returns drift by `visible_mu` and then `tail_mu`.
Dataset closes(double visible_mu, double tail_mu) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.01);
  frame::Frame f;
  std::vector<double> close;
  double price = 100;
  for (std::size_t t = 0; t < kVisible + kTail; ++t) {
    if (t > 0) price *= 1 + (t < kVisible ? visible_mu : tail_mu) + noise(rng);
    f.index.values.push_back(static_cast<std::int64_t>(t + 1) * kDay);
    close.push_back(price);
  }
  f.columns = {{"close", std::move(close)}};
  Dataset d;
  d.frames.emplace_back("A", std::move(f));
  return d;
}

class ShotRunTest : public testing::ConfirmHome {
 protected:
  // A shot that holds one unit of A throughout, fitted on the visible part.
  std::shared_ptr<SpentShot> spent(const Dataset& data) {
    const std::vector<std::int64_t>& bars = data.frames.front().second.index.values;
    const std::vector<double>& close = data.frames.front().second.columns.front().second;
    auto ready = std::make_shared<Ready>();
    ready->vault = vault().root();
    ready->full = true;
    ready->dataset = data;
    ready->prepared.distinct_times = bars;
    ready->bar_times = bars;
    ready->visible_bars = kVisible;
    ready->tail_start_ns = bars[kVisible];
    ready->size_bars = bars.size();
    ready->tail_bars = kTail;
    ready->periods_per_year = 252;
    ready->visible_symbols = {"A"};

    std::vector<double> asset;
    for (std::size_t t = 1; t < kVisible; ++t) asset.push_back(close[t] / close[t - 1] - 1);
    auto shot = std::make_shared<SpentShot>();
    shot->fits.discovery = confirm::fit_discovery(asset, std::nullopt);
    shot->fits.crash = confirm::asset_crash_of(asset);
    shot->weights.names = {"A"};
    shot->weights.columns = {std::vector<double>(kVisible, 1.0)};
    shot->weights.times.assign(bars.begin(), bars.begin() + kVisible);
    shot->held_row = {1.0};
    shot->visible_symbols = {"A"};
    shot->sandboxed = true;
    shot->step = kTail + 1;
    shot->estimate = std::chrono::seconds(1);
    shot->plan = std::get<ShotPlan>(confirm::plan_shot_at(1, {}, kTail, 252));
    shot->plan->last = false;  // as the fixture's spent line says
    shot->project = project();
    shot->ready = ready;
    shot->params = std::make_shared<ConfirmParams>(ConfirmParams{id32(1), id32(3001), "s.py", {}});
    return shot;
  }

  // Spends idea 1's shot as this process's: a harness shot answers at its
  // reply time, a first-sight one as soon as it is graded.
  void spend_shot(std::uint64_t now, std::uint64_t reply, shots::Origin origin) const {
    const shots::ShotLine base = testing::sample_spent(1);
    shots::PlanStep<std::string> plan = [&](const shots::Family&) -> std::expected<shots::SpendPlan, std::string> {
      return shots::SpendPlan{base.slice_id, base.project_hash, base.code_id, base.run_id, std::nullopt, base.costs,
                              base.level, false, shot_task::me(), reply, base.step, origin, base.path};
    };
    auto out = ledger().spend<std::string>({family(1)}, id32(1), now, 0, plan);
    ASSERT_TRUE(out && std::holds_alternative<shots::spend::Spent>(*out));
  }

  // Runs the shot and answers its graded line.
  shots::ShotLine run(std::shared_ptr<SpentShot> shot, shots::Origin origin = shots::Origin::first_sight) {
    const std::uint64_t now = shots::now_ns();
    const bool early = origin == shots::Origin::first_sight;
    // A far reply time would hold a padded shot back; a near one could cut a slow grading short.
    const std::uint64_t reply = now + (early ? 3600 * kSecond : kSecond / 5);
    spend_shot(now, reply, origin);
    auto state = std::make_shared<shot_task::ShotState>();
    auto guard = shot_task::ShotGuard::enter(id32(1), state);
    EXPECT_TRUE(guard);
    sys::BlockingPool pool;
    run_shot(pool, sys::CancelToken(), ShotStart{shot, reply, trust::Caller::user, early}, std::move(guard));
    EXPECT_FALSE(shot_task::is_live(id32(1))) << "the guard is gone once the line is written";
    EXPECT_EQ(state->changes(), 1u);
    if (!early) {
      EXPECT_GE(shots::now_ns(), reply) << "a padded shot answers at its reply time, not before";
    }
    const shots::Shots all = shots();
    const shots::Shot* s = all.of_idea(id32(1));
    EXPECT_TRUE(s && s->graded);
    EXPECT_TRUE(all.problems.empty()) << "the chain verifies";
    return s && s->graded ? *s->graded : shots::ShotLine{};
  }
};

TEST_F(ShotRunTest, AnEdgeThatHoldsOnTheTailIsPromising) {
  const shots::ShotLine line = run(spent(closes(0.003, 0.003)));
  EXPECT_EQ(line.grade, shots::Grade::Promising) << "Confirmed needs a seal this build cannot give";
  EXPECT_EQ(line.reason, std::nullopt);
  EXPECT_EQ(line.finished, true);
  ASSERT_TRUE(line.raw && line.raw->tested);
  EXPECT_GT(*line.raw->sharpe_ann, 2.0);
  EXPECT_EQ(line.raw->m, 1u) << "one step: the last visible bar";
  EXPECT_EQ(line.raw->tested->held_bars, kTail);
  EXPECT_EQ(line.seal->breaks, std::vector<std::string>{"headless"});
}

TEST_F(ShotRunTest, AnEdgeThatCollapsesOnTheTailIsNotSupported) {
  auto shot = spent(closes(0.003, -0.003));
  shot->sandboxed = false;
  const shots::ShotLine line = run(shot);
  EXPECT_EQ(line.grade, shots::Grade::NotSupported);
  EXPECT_EQ(line.finished, true) << "graded, not failed";
  ASSERT_TRUE(line.raw);
  EXPECT_LT(*line.raw->sharpe_ann, 0.0);
  EXPECT_EQ(line.seal->breaks, (std::vector<std::string>{"headless", "worker_not_sandboxed"}));
}

TEST_F(ShotRunTest, AShotWithoutAPlanOrWithDataThatDoesNotFitDidNotFinish) {
  auto shot = spent(closes(0.003, 0.003));
  shot->plan.reset();
  const shots::ShotLine line = run(shot, shots::Origin::harness);
  EXPECT_EQ(line.grade, shots::Grade::NotSupported);
  EXPECT_EQ(line.reason, "did_not_finish");
  EXPECT_EQ(line.finished, false);
}

TEST_F(ShotRunTest, APanelPartThatDoesNotMatchTheVisibleSymbolsOrTheDiscoveryDidNotFinish) {
  const Dataset one = closes(0.003, 0.003);
  auto shot = spent(one);
  shot->fits.panel = PanelFit{};
  const std::vector<std::int64_t> step{one.frames.front().second.index.values[kVisible - 1]};
  EXPECT_EQ(*grade_steps(FinishInput{*shot, one, step, false}, {{1.0}}).failure(), "did_not_finish")
      << "one visible symbol with a panel part";

  // Two symbols whose S1 portfolio does not earn what the discovery fit measured.
  Dataset two = one;
  two.frames.emplace_back("B", two.frames.front().second);
  auto panel = spent(two);
  panel->visible_symbols = {"A", "B"};
  panel->weights.names = {"A", "B"};
  panel->weights.columns.push_back(std::vector<double>(kVisible, 0.5));
  panel->held_row = {1.0, 0.5};
  panel->fits.panel = PanelFit{std::vector<double>(kVisible, 0.5), {}, {true, true}};
  EXPECT_EQ(*grade_steps(FinishInput{*panel, two, step, false}, {{1.0, 0.5}}).failure(), "did_not_finish");
}

TEST(ShotSteps, PositionsStartAtTheLastVisibleBarAndNeverReachTheLastBar) {
  EXPECT_EQ(step_positions(5, 10, 2), (std::vector<std::size_t>{4, 6, 8}));
  EXPECT_EQ(step_positions(5, 10, 0), (std::vector<std::size_t>{4, 5, 6, 7, 8})) << "a step of 0 is 1";
  EXPECT_EQ(step_positions(5, 10, 1), step_positions(5, 10, 0));
  EXPECT_EQ(step_positions(5, 7, 4), (std::vector<std::size_t>{4})) << "a tail shorter than a step";
  EXPECT_TRUE(step_positions(0, 10, 1).empty());
}

TEST(ShotSteps, TheGradingReserveIsAShareOfOneRunPlusThePanelsCost) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  EXPECT_EQ(grading_reserve(seconds(12), 1, 1'000'000), seconds(1)) << "no cost term for one symbol";
  EXPECT_EQ(grading_reserve(seconds(120), 1, 10), seconds(5)) << "a twelfth, at most 5 s";
  EXPECT_EQ(grading_reserve(seconds(120), 2, 1000), seconds(5) + milliseconds(14));
  EXPECT_EQ(grading_reserve(milliseconds(600), 10, 1'000'000), milliseconds(600)) << "never more than one run";
}

TEST(ShotFinish, AnUnfinishedLoopKeepsItsWordAndACancelledOneHasNoLine) {
  const SpentShot shot;
  const Dataset none;
  const FinishInput input{shot, none, {}, false};
  EXPECT_EQ(*finish(steps::Overrun{}, input)->failure(), "overrun");
  EXPECT_EQ(*finish(steps::DidNotFinish{}, input)->failure(), "did_not_finish");
  EXPECT_FALSE(finish(steps::Cancelled{}, input));
}

}  // namespace
}  // namespace qv::confirm
