// A spent shot run end to end on a real shots chain, with a tail shorter
// than one step, so that no rerun starts and the spend's own weights row is
// graded over the whole tail.
#include "quorvel-engine/confirm/shot_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qv-validate/discovery.h"
#include "quorvel-engine/confirm/confirm_fixture.h"
#include "quorvel-engine/confirm/fit_step.h"
#include "quorvel-engine/confirm/shot_finish.h"
#include "quorvel-engine/core/worker_budget.h"

namespace qv::confirm {
namespace {

using testing::family;
using testing::id32;
using testing::kSecond;

// In nanoseconds, the unit of the bar times.
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::size_t kVisible = 300, kTail = 300;

// The two rates are mean returns per bar. The seed fixes the noise, so equal seeds give equal
// noise and two members need different ones to differ.
struct Drift {
  std::string symbol;
  double visible_mu, tail_mu;
  unsigned seed;
};

// Daily closes whose returns drift by one rate over the visible part and by
// another over the tail.
Dataset closes(const std::vector<Drift>& drifts) {
  Dataset d;
  for (const Drift& drift : drifts) {
    std::mt19937 rng(drift.seed);
    std::normal_distribution<double> noise(0, 0.01);
    frame::Frame f;
    std::vector<double> close;
    double price = 100;
    for (std::size_t t = 0; t < kVisible + kTail; ++t) {
      // Bar 0 stays at 100. The rate changes with the return into bar 300, the first bar of the
      // tail.
      if (t > 0) price *= 1 + (t < kVisible ? drift.visible_mu : drift.tail_mu) + noise(rng);
      f.index.values.push_back(static_cast<std::int64_t>(t + 1) * kDay);
      close.push_back(price);
    }
    f.columns = {{"close", std::move(close)}};
    d.frames.emplace_back(drift.symbol, std::move(f));
  }
  return d;
}

// One symbol with a fixed seed, so tests that differ in the tail rate alone share the same visible
// part.
Dataset closes(double visible_mu, double tail_mu) { return closes({{"A", visible_mu, tail_mu, 7}}); }

// Offers two ways to a grade: run spends the shot on the chain and sends it through run_shot,
// while graded calls the grading directly and leaves the chain alone. Both start from a shot built
// by spent, which a test may alter first.
class ShotRunTest : public testing::ConfirmHome {
 protected:
  // A shot that holds `weight` of each symbol throughout, fitted on the
  // visible part by the fit step.
  std::shared_ptr<SpentShot> spent(const Dataset& data, double weight = 1.0) {
    const std::vector<std::int64_t>& bars = data.frames.front().second.index.values;
    auto ready = std::make_shared<Ready>();
    ready->vault = vault().root();
    // Makes load_full use the dataset set here, so no slice has to be stored in the vault.
    ready->full = true;
    ready->dataset = data;
    ready->prepared.distinct_times = bars;
    ready->bar_times = bars;
    ready->visible_bars = kVisible;
    // Exactly a bar of the data, as load_full demands; its index, 300, becomes the visible count.
    ready->tail_start_ns = bars[kVisible];
    ready->size_bars = bars.size();
    ready->tail_bars = kTail;
    ready->periods_per_year = 252;
    ready->visible_symbols = data.symbols();

    auto shot = std::make_shared<SpentShot>();
    for (const std::string& symbol : ready->visible_symbols) {
      shot->weights.names.push_back(symbol);
      shot->weights.columns.push_back(std::vector<double>(kVisible, weight));
      shot->held_row.push_back(weight);
    }
    shot->weights.times.assign(bars.begin(), bars.begin() + kVisible);
    // Needs the ready data and the weights filled in above. A failure is recorded and the fits
    // stay empty, because the helper still has to return a shot.
    auto fits = fit_discovery_part(*ready, shot->weights);
    EXPECT_TRUE(fits) << fits.error().message;
    if (fits) shot->fits = std::move(*fits);
    shot->visible_symbols = ready->visible_symbols;
    shot->sandboxed = true;
    // The first position is 299 and the next would be 299 + 301 = 600, past the last bar at 599,
    // so the held row is the one row graded.
    shot->step = kTail + 1;
    shot->estimate = std::chrono::seconds(1);
    shot->workers = core::WorkerBudget::for_machine();  // the engine's, as confirm.start hands it on
    // std::get throws when planning gives anything but a plan, which ends the test there.
    shot->plan = std::get<ShotPlan>(confirm::plan_shot_at(1, {}, kTail, 252));
    shot->plan->last = false;  // as the fixture's spent line says
    shot->project = project();
    shot->ready = ready;
    // The idea id must be the one that spend_shot spends and run enters the guard with, or the
    // graded line would not meet its shot.
    shot->params = std::make_shared<ConfirmParams>(ConfirmParams{id32(1), id32(3001), "s.py", {}});
    return shot;
  }

  // Builds by hand what run would hand over for position 299: one step time and the held row. The
  // seal flag is false, as for an unsealed shot.
  static GradeLine graded(const SpentShot& shot) {
    const Dataset& data = shot.ready->dataset;
    const std::vector<std::int64_t> step{data.frames.front().second.index.values[kVisible - 1]};
    return grade_steps(FinishInput{shot, data, step, false}, {shot.held_row});
  }

  // Spends idea 1's shot as this process's: a harness shot answers at its
  // reply time, a first-sight one as soon as it is graded.
  void spend_shot(std::uint64_t now, std::uint64_t reply, shots::Origin origin) const {
    const shots::ShotLine base = testing::sample_spent(1);
    // The family is ignored and a fixed plan given, leased to this process, so planning rules play
    // no part in these tests.
    shots::PlanStep<std::string> plan = [&](const shots::Family&) -> std::expected<shots::SpendPlan, std::string> {
      return shots::SpendPlan{base.slice_id, base.project_hash, base.code_id, base.run_id, std::nullopt, base.costs,
                              base.level, false, shot_task::me(), reply, base.step, origin, base.path};
    };
    auto out = ledger().spend<std::string>({family(1)}, id32(1), now, 0, plan);
    ASSERT_TRUE(out && std::holds_alternative<shots::spend::Spent>(*out));
  }

  // Runs the shot and answers its graded line. A far reply time would hold
  // a padded shot back; a near one could cut a slow grading short.
  shots::ShotLine run(std::shared_ptr<SpentShot> shot, shots::Origin origin = shots::Origin::first_sight,
                      std::uint64_t padded_wait = kSecond / 5) {
    const std::uint64_t now = shots::now_ns();
    const bool early = origin == shots::Origin::first_sight;
    const std::uint64_t reply = now + (early ? 3600 * kSecond : padded_wait);
    // Spent before the run, so that the chain holds a line for run_shot to grade.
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
    // An empty line stands in when nothing was graded, so the caller's checks fail on it instead
    // of reading through a null pointer.
    return s && s->graded ? *s->graded : shots::ShotLine{};
  }
};

// A mean of 0.003 against noise of 0.01 is 0.3 a bar, or about 4.8 a year after multiplying by the
// root of 252. That leaves wide room above the bound of 2 for the luck of the seed.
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
  // Just the tail's mean changes sign, so the fit on the visible part is the same as for the
  // promising shot.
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
  // Makes run skip the reruns and pass DidNotFinish to finish. The harness origin pads the reply,
  // so this also checks that a failure is held back to the reply time.
  shot->plan.reset();
  const shots::ShotLine line = run(shot, shots::Origin::harness);
  EXPECT_EQ(line.grade, shots::Grade::NotSupported);
  EXPECT_EQ(line.reason, "did_not_finish");
  EXPECT_EQ(line.finished, false);
}

// A wait of 1 ns leaves the deadline behind before run_shot begins. The answer used is then the
// fallback, which carries no seal.
TEST_F(ShotRunTest, AReplyTimePastBeforeTheRunAnswersCutsItShort) {
  // The reply time passes while the shot is spent: the run is aborted at once.
  const shots::ShotLine line = run(spent(closes(0.003, 0.003)), shots::Origin::harness, 1);
  EXPECT_EQ(line.grade, shots::Grade::NotSupported);
  EXPECT_EQ(line.reason, "did_not_finish");
  EXPECT_EQ(line.seal->breaks, std::vector<std::string>{"headless"}) << "sealed by the shot task itself";
}

TEST_F(ShotRunTest, APanelPartThatDoesNotMatchTheVisibleSymbolsOrTheDiscoveryDidNotFinish) {
  auto one = spent(closes(0.003, 0.003));
  one->fits.panel = PanelFit{};
  EXPECT_EQ(*graded(*one).failure(), "did_not_finish") << "one visible symbol with a panel part";

  auto two = spent(closes({{"A", 0.003, 0.003, 7}, {"B", 0.003, 0.003, 8}}), 0.5);
  ASSERT_TRUE(two->fits.panel);
  // The untouched shot has to pass first, so that the two failures after it can be put down to the
  // change made before each.
  EXPECT_FALSE(graded(*two).failure()) << "the fit step's own S1 returns match";
  // A millionth on one return is enough to be told apart from the discovery.
  two->fits.panel->s1_returns.back() += 1e-6;
  EXPECT_EQ(*graded(*two).failure(), "did_not_finish") << "the S1 portfolio earns other than the discovery";
  two->fits.panel.reset();
  EXPECT_EQ(*graded(*two).failure(), "did_not_finish") << "two visible symbols without a panel part";
}

TEST_F(ShotRunTest, APanelThatOnlyHoldsItsAssetsIsNotSupported) {
  // Fixed weights earn exactly what the assets earn: hedged on them, nothing is left.
  auto shot = spent(closes({{"A", 0.003, 0.003, 7}, {"B", 0.003, 0.003, 8}}), 0.5);
  ASSERT_EQ(shot->fits.panel->material, (std::vector<bool>{true, true}));
  const GradeLine line = graded(*shot);
  ASSERT_FALSE(line.failure());
  const GradedResult& result = std::get<GradedResult>(line.value);
  EXPECT_EQ(result.grade, shots::Grade::NotSupported);
  EXPECT_TRUE(result.raw.tested->tail_beta_binds) << "a hedged leg decides";
  EXPECT_EQ(result.raw.tested->held_bars, kTail);
  EXPECT_FALSE(result.numbers);
}

TEST_F(ShotRunTest, AMaterialMemberLeftOutOnTheTailLeavesItsRiskUntested) {
  // Both members were held over the visible part; on the tail only A is,
  // and A's own edge holds there.
  auto shot = spent(closes({{"A", 0.004, 0.004, 7}, {"B", 0.004, 0.0, 8}}), 0.5);
  ASSERT_EQ(shot->fits.panel->material, (std::vector<bool>{true, true}));
  // Set after the fit, so both members stay material there while the tail holds A alone. B is then
  // held for 0 of the 300 bars, against a floor of 250.
  shot->held_row = {1.0, 0.0};
  const GradeLine line = graded(*shot);
  ASSERT_FALSE(line.failure());
  const GradedResult& result = std::get<GradedResult>(line.value);
  EXPECT_EQ(result.grade, shots::Grade::NotSupported);
  EXPECT_EQ(result.reason, "tail_risk_untested") << "the S1 grade would stand, so B's untested risk decides";
  EXPECT_EQ(result.raw.tested->held_floor, 250u);
  EXPECT_FALSE(result.numbers);
}

TEST_F(ShotRunTest, TheLastShotsPromisingGradeShowsSixNumbersWithTheConfirmedBarThird) {
  auto shot = spent(closes(0.003, 0.003));
  // The one change from the shot that is merely promising; without it the plan has shots left.
  shot->plan->last = true;
  const GradeLine line = graded(*shot);
  ASSERT_FALSE(line.failure());
  const GradedResult& result = std::get<GradedResult>(line.value);
  EXPECT_EQ(result.grade, shots::Grade::Promising);
  ASSERT_TRUE(result.numbers);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *result.numbers) keys.push_back(key);
  // Compared as a list, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"tail_bars", "bar_sharpe_ann", "confirmed_bar_sharpe_ann", "sharpe_ann",
                                            "sharpe_shrunk_ann", "sharpe_interval_90"}));
  EXPECT_EQ(result.numbers->find("tail_bars")->to_double(), 300.0);
  EXPECT_TRUE(result.closes) << "numbers shown on the plan's last shot close the family";
}

TEST(ShotSteps, PositionsStartAtTheLastVisibleBarAndNeverReachTheLastBar) {
  // From 4 in steps of 2: 6 and 8 each have a bar after them, 10 does not exist.
  EXPECT_EQ(step_positions(5, 10, 2), (std::vector<std::size_t>{4, 6, 8}));
  EXPECT_EQ(step_positions(5, 10, 0), (std::vector<std::size_t>{4, 5, 6, 7, 8})) << "a step of 0 is 1";
  EXPECT_EQ(step_positions(5, 10, 1), step_positions(5, 10, 0));
  EXPECT_EQ(step_positions(5, 7, 4), (std::vector<std::size_t>{4})) << "a tail shorter than a step";
  EXPECT_TRUE(step_positions(0, 10, 1).empty());
}

TEST(ShotSteps, TheGradingReserveIsAShareOfOneRunPlusThePanelsCost) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // 12 s / 12 is 1 s, under the cap of 5 s; a million bars add nothing for a single symbol.
  EXPECT_EQ(grading_reserve(seconds(12), 1, 1'000'000), seconds(1)) << "no cost term for one symbol";
  EXPECT_EQ(grading_reserve(seconds(120), 1, 10), seconds(5)) << "a twelfth, at most 5 s";
  // The share is 120 s / 12 = 10 s, cut to 5 s; 2 x 1,000 cells at 7 us add 14 ms.
  EXPECT_EQ(grading_reserve(seconds(120), 2, 1000), seconds(5) + milliseconds(14));
  // The panel alone would cost 10 x 1,000,000 x 7 us = 70 s, so the estimate of 600 ms decides.
  EXPECT_EQ(grading_reserve(milliseconds(600), 10, 1'000'000), milliseconds(600)) << "never more than one run";
}

TEST(ShotFinish, AnUnfinishedLoopKeepsItsWordAndACancelledOneHasNoLine) {
  // Empty inputs are enough, because these three ends are answered without grading anything.
  const SpentShot shot;
  const Dataset none;
  const FinishInput input{shot, none, {}, false};
  EXPECT_EQ(*finish(steps::Overrun{}, input)->failure(), "overrun");
  EXPECT_EQ(*finish(steps::DidNotFinish{}, input)->failure(), "did_not_finish");
  // run_shot writes the cancelled line itself when it gets none.
  EXPECT_FALSE(finish(steps::Cancelled{}, input));
}

}  // namespace
}  // namespace qv::confirm
