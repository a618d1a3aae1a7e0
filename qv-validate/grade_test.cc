/*
 * Tests the grade from whole cohorts down to single thresholds, then the luck bars and the
 * simulated figure e_own beneath them. Series come from seeded generators, so each run sees the
 * same numbers. Where a formula is short the test recomputes it by hand; for e_own it compares
 * against a plain round-by-round version kept here and against a reference program. Many of those
 * comparisons are exact to the bit, so a change in summation or draw order will show up.
 */
#include "qv-validate/grade.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "qv-validate/normal.h"
#include "qv-validate/reference_oracle.h"
#include "qv-validate/robust_se.h"
#include "qv-validate/sharpe.h"
#include "qv-validate/splitmix.h"
#include "qv-validate/stats.h"
#include "qv-validate/test_series.h"

namespace qv::grade {
namespace {

using luck::Source;

// Turns rows by period into one series per trial, the shape GradeInputs takes. There must be at
// least one row, and no row may be longer than the first.
std::vector<std::vector<double>> columns_of(const std::vector<std::vector<double>>& rows) {
  std::vector<std::vector<double>> cols(rows.front().size(), std::vector<double>(rows.size()));
  for (std::size_t t = 0; t < rows.size(); ++t) {
    for (std::size_t j = 0; j < rows[t].size(); ++j) cols[j][t] = rows[t][j];
  }
  return cols;
}

TEST(Grade, FixtureCohorts) {
  // Robust: a strong run among trials that all keep their edge out of sample.
  const auto strong = testing::returns_series(1000, 1, 0.003);
  // Six distinct trials of 1000 periods serve both as the trials for the overfitting test and as
  // the own trials for the luck bar.
  const auto good_trials = columns_of(testing::trial_rows(1000, 6, 2, 0.0015));
  GradeInputs robust{.returns = strong, .trial_returns = good_trials, .own_trials = good_trials, .n_trials = 6};
  const Grade r = grade_with(robust, {});
  EXPECT_EQ(r.grade, Label::Robust);
  ASSERT_TRUE(r.prob_oos_loss);
  EXPECT_LT(*r.prob_oos_loss, 0.5);
  EXPECT_GE(r.dsr_f, 0.95);
  EXPECT_EQ(r.distinct_columns, 6u);
  EXPECT_EQ(r.k, 6u);
  EXPECT_EQ(r.basis, Basis(RawBasis{}));

  // The same run without trials cannot be Robust: no overfitting test.
  const Grade unproven = grade_with({.returns = strong, .n_trials = 6}, {});
  EXPECT_EQ(unproven.grade, Label::NotProvenYet);
  EXPECT_FALSE(unproven.prob_oos_loss);

  // Noise after a hundred tries does not clear the luck bar.
  const auto noise = testing::returns_series(500, 3, 0.0);
  const Grade lucky = grade_with({.returns = noise, .n_trials = 100}, {});
  EXPECT_EQ(lucky.grade, Label::NotRobust);
  EXPECT_EQ(lucky.luck.source, Source::TrialCount);
  EXPECT_LT(lucky.dsr_f, 0.795);
}

TEST(Grade, OneTrialIsTheHacWidenedProbabilisticSharpe) {
  const auto r = testing::returns_series(300, 4, 0.001);
  // With one try and no own trials the luck ceiling is 0, so z loses its bar term and only the
  // Sharpe ratio over its widened error remains. The lines below rebuild that from the moments,
  // with 299 = 300 - 1.
  const Grade g = grade_with({.returns = r, .n_trials = 1}, {});
  EXPECT_EQ(g.luck_ceiling, 0);
  EXPECT_EQ(g.luck.source, Source::OwnTrials);
  EXPECT_EQ(g.e_own, 0);
  const auto m = *sharpe::moments(r);
  const double hac = std::max(std::sqrt(299.0) * confirm::se_and_rho(r)->se, 1.0);
  EXPECT_EQ(g.hac_factor, hac);
  const double v = 1 - m.sharpe * m.skew + m.sharpe * m.sharpe * (m.kurtosis - 1) / 4;
  EXPECT_DOUBLE_EQ(g.dsr_f, normal::cdf(m.sharpe * std::sqrt(299.0) / (hac * std::sqrt(v))));
  // No trials means no overfitting share, so Robust is out of reach whatever dsr_f is.
  EXPECT_NE(g.grade, Label::Robust);
}

TEST(Grade, VarianceFloorDistinctTrialsAndHedge) {
  const auto r = testing::returns_series(101, 5);
  // No trials give a spread of 0, so the floor decides: 1 / (101 - 1) = 0.01.
  EXPECT_DOUBLE_EQ(grade_with({.returns = r}, {}).sr_variance, 0.01);

  const auto twin = testing::returns_series(101, 6);
  // The two equal series collapse to one. One trial has no spread and cannot be tested for
  // overfitting, so the variance falls back to the floor and the share stays empty.
  const Grade one = grade_with({.returns = r, .trial_returns = {twin, twin}}, {});
  EXPECT_EQ(one.distinct_columns, 1u);
  EXPECT_DOUBLE_EQ(one.sr_variance, 0.01);
  EXPECT_FALSE(one.prob_oos_loss);
  GradeOptions keep_all;
  keep_all.distinct = false;
  EXPECT_EQ(grade_with({.returns = r, .trial_returns = {twin, twin}}, keep_all).distinct_columns, 2u);

  // A run used as its own benchmark leaves next to nothing after hedging. The basis still says
  // hedged, while Sharpe and dsr_f stay at 0 and the label is the lowest.
  const Grade hedged_away = grade_with({.returns = r, .benchmark = r}, {});
  EXPECT_TRUE(std::holds_alternative<HedgedBasis>(hedged_away.basis));
  EXPECT_EQ(hedged_away.sharpe, 0);
  EXPECT_EQ(hedged_away.dsr_f, 0);
  EXPECT_EQ(hedged_away.grade, Label::NotRobust);

  // A run half made of its benchmark is graded on what the benchmark leaves.
  const auto market = testing::returns_series(101, 13);
  std::vector<double> tracking(101);
  for (std::size_t i = 0; i < tracking.size(); ++i) tracking[i] = 0.5 * market[i] + r[i];
  const Grade hedged = grade_with({.returns = tracking, .benchmark = market}, {});
  ASSERT_TRUE(std::holds_alternative<HedgedBasis>(hedged.basis));
  EXPECT_EQ(std::get<HedgedBasis>(hedged.basis).beta, *hedge::beta_of(tracking, market));
  // The slope is only near 0.5 because r and the market are finite samples with some chance
  // correlation; the line above checks the exact slope.
  EXPECT_NEAR(std::get<HedgedBasis>(hedged.basis).beta, 0.5, 0.3);
  GradeOptions unhedged;
  unhedged.hedge = false;
  EXPECT_EQ(grade_with({.returns = tracking, .benchmark = market}, unhedged).basis, Basis(RawBasis{}));

  // A constant benchmark has no variation to fit a slope against, so the returns are graded raw
  // under their own basis name.
  const Grade flat_benchmark = grade_with({.returns = r, .benchmark = std::vector<double>(101, 0.001)}, {});
  EXPECT_EQ(flat_benchmark.basis, Basis(RawFlatBenchmarkBasis{}));
  EXPECT_STREQ(basis_name(flat_benchmark.basis), "raw_flat_benchmark");
}

TEST(Grade, ShortHistories) {
  const std::vector<double> one = {0.01};
  // One return switches off both the variance floor and the HAC step, which need n >= 2. Even 50
  // tries then leave the ceiling at 0.
  const Grade tiny = grade_with({.returns = one, .n_trials = 50}, {});
  EXPECT_EQ(tiny.luck_ceiling, 0);
  EXPECT_EQ(tiny.luck.source, Source::OwnTrials);
  EXPECT_EQ(tiny.dsr_f, 0);

  // 31 common periods cannot be cut into 16 blocks of 2; the grade keeps S.
  const auto r = testing::returns_series(31, 7, 0.004);
  const auto trials = columns_of(testing::trial_rows(31, 4, 8));
  const Grade g = grade_with({.returns = r, .trial_returns = trials, .n_partitions = 16}, {});
  EXPECT_FALSE(g.prob_oos_loss);
  EXPECT_NE(g.grade, Label::Robust);
}

TEST(Grade, LabelThresholds) {
  // The cases sit on the edges: a share of 0.5 fails, 0.795 and 0.95 are included, and 0.7949 is
  // not. The last two leave out the share, which caps the label at NotProvenYet.
  EXPECT_EQ(label_for(0.96, 0.5), Label::NotRobust);
  EXPECT_EQ(label_for(0.795, 0.2), Label::NotProvenYet);
  EXPECT_EQ(label_for(0.95, 0.2), Label::Robust);
  EXPECT_EQ(label_for(0.7949, 0.2), Label::NotRobust);
  EXPECT_EQ(label_for(0.99, std::nullopt), Label::NotProvenYet);
  EXPECT_EQ(label_for(0.79, std::nullopt), Label::NotRobust);
  EXPECT_STREQ(label_name(Label::NotProvenYet), "NotProvenYet");
}

TEST(LuckBars, CountFloorAndOwnTrials) {
  // A variance of 0.01 is a deviation of 0.1 per period. With 101 periods the ceiling is scaled by
  // sqrt(100) = 10 to give bar_z, hence the 10 * f below.
  const double f = *sharpe::expected_max_sharpe(10, 0.01, 0);
  const auto count = luck::trial_count_bar(10, 101, 0, 0.01);
  EXPECT_EQ(count.source, Source::TrialCount);
  EXPECT_EQ(count.luck_ceiling, f);
  EXPECT_EQ(count.bar_z, 10 * f);
  // A negative variance gives an infinite ceiling, a bar that no finite Sharpe ratio can clear.
  EXPECT_EQ(luck::trial_count_bar(10, 101, 0, -1).luck_ceiling, INFINITY);
  // A floor of 5000 tries outweighs a count of 2. The expected maximum of the floor enters at
  // three quarters of its size.
  const auto floor = luck::trial_count_bar(2, 101, 5000, 0.0001);
  EXPECT_EQ(floor.source, Source::TrialFloor);
  EXPECT_EQ(floor.floor_trials, 5000u);
  EXPECT_EQ(floor.bar_z, 0.75 * *sharpe::expected_max_sharpe(5000, 1, 0));

  // With a single try the own-trials figure sets the bar: 2.0 in z units is 2.0 / 10 = 0.2 per
  // period.
  const auto own = luck::luck_bar(1, 101, 0, 0.01, 2.0);
  EXPECT_EQ(own.source, Source::OwnTrials);
  EXPECT_DOUBLE_EQ(own.bar_z, 2.0);
  EXPECT_DOUBLE_EQ(own.luck_ceiling, 0.2);
  // A count of 1000 outweighs an own figure of 0.5, and the count enters at 0.85 of its expected
  // maximum.
  const auto by_count = luck::luck_bar(1000, 101, 0, 0.01, 0.5);
  EXPECT_EQ(by_count.source, Source::TrialCount);
  EXPECT_EQ(by_count.bar_z, 0.85 * *sharpe::expected_max_sharpe(1000, 1, 0));
  // A NaN own figure does not spread into the result; the trial floor still sets the bar.
  EXPECT_EQ(luck::luck_bar(1000, 101, 100000, 0.01, NAN).source, Source::TrialFloor);
}

TEST(EOwn, MonteCarloOfCorrelatedTrials) {
  const auto a = testing::returns_series(60, 9);
  EXPECT_NEAR(luck::e_own({a, a}, 0), 0, 0.15);  // one trial twice: a single standard normal
  std::vector<std::vector<double>> independent;
  for (std::uint64_t s = 0; s < 20; ++s) independent.push_back(testing::returns_series(400, 100 + s));
  // Separate seeds make the 20 series nearly uncorrelated, so the simulated maximum should come
  // close to the closed formula for 20 independent tries.
  EXPECT_NEAR(luck::e_own(independent, 0), *sharpe::expected_max_sharpe(20, 1, 0), 0.2);
  // Fewer than two usable tries, counting the others, leave no maximum to speak of, so the figure
  // is 0.
  EXPECT_EQ(luck::e_own({a}, 0), 0);
  EXPECT_EQ(luck::e_own({}, 1), 0);
  EXPECT_EQ(luck::e_own({std::vector<double>(5, 1.0), a}, 0), 0);  // a flat series drops out

  // The third series is one period shorter and drops out, leaving two series and seven other
  // tries.
  const std::vector<std::vector<double>> mixed = {a, testing::returns_series(60, 10), testing::returns_series(59, 11)};
  const auto ref = reference::run_floats(R"({"op":"e_own","series":)" + reference::matrix(mixed) + R"(,"others":7})");
  ASSERT_EQ(ref.size(), 1u);
  // The same draws; only the demeaning's summation order differs.
  EXPECT_NEAR(luck::e_own(mixed, 7), ref[0], 1e-12);
}

// The simulation as its rounds read one after the other: one dot product at
// a time, each summed in index order.
double e_own_round_by_round(const std::vector<std::vector<double>>& series, std::uint64_t others) {
  std::vector<std::vector<double>> units;
  for (const auto& s : series) {
    // The first series kept sets the length for the rest. Empty ones are skipped, and a flat one
    // dropped further down does not set it.
    if (s.empty() || (!units.empty() && s.size() != units.front().size())) continue;
    const double m = stats::mean(s);
    std::vector<double> u;
    double ss = 0;
    for (double v : s) {
      u.push_back(v - m);
      ss += u.back() * u.back();
    }
    const double norm = std::sqrt(ss);
    // A flat series has norm 0 and cannot be scaled to unit length.
    if (norm == 0 || !std::isfinite(norm)) continue;
    // At unit length the dot product with independent standard normals is itself standard normal,
    // and two series' products correlate as the series do.
    for (double& v : u) v /= norm;
    units.push_back(std::move(u));
  }
  if (units.size() + others < 2) return 0;
  const std::size_t length = units.empty() ? 0 : units.front().size();
  // Two generators keep the streams apart, so drawing for the other tries leaves the normals of
  // the next round unchanged.
  SplitMix64 normals(12345), uniforms(54321);
  std::vector<double> z(length);
  double total = 0;
  for (int round = 0; round < 500; ++round) {
    for (double& v : z) {
      const double u1 = normals.open_uniform();
      const double u2 = normals.open_uniform();
      // Box-Muller, using only the cosine half: each normal costs exactly two uniforms, and the
      // draw order must match the code under test.
      v = std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
    }
    double best = -INFINITY;
    for (const auto& u : units) {
      double dot = 0;
      for (std::size_t i = 0; i < length; ++i) dot += u[i] * z[i];
      if (!std::isnan(dot) && (std::isnan(best) || dot > best)) best = dot;
    }
    if (others > 0) {
      // Draws the largest of that many independent normals in one step, since the maximum of m has
      // the distribution function cdf to the power m. For 4 others, a uniform of 0.0625 gives
      // 0.0625^(1/4) = 0.5 and so a quantile of 0.
      const double q = normal::quantile(std::pow(uniforms.open_uniform(), 1.0 / static_cast<double>(others)));
      if (!std::isnan(q) && (std::isnan(best) || q > best)) best = q;
    }
    total += best;
  }
  // The figure is the mean over the 500 round maxima.
  return total / 500;
}

// The rounds run in blocks on several threads; the figure is that of the
// rounds one by one to the last bit, for any count of series and length.
TEST(EOwn, SameBitsAsRoundByRound) {
  // The shapes mix short and long series, odd and even counts, and runs with and without other
  // tries. The series of length 1 become zero once the mean is removed, so that case leaves fewer
  // than two usable tries and expects 0.
  const struct {
    std::size_t series, length;
    std::uint64_t others;
  } shapes[] = {{1, 7, 3}, {2, 1, 0}, {5, 100, 0}, {6, 64, 1}, {13, 257, 2}, {40, 1001, 0}};
  for (const auto& shape : shapes) {
    std::vector<std::vector<double>> series;
    for (std::size_t j = 0; j < shape.series; ++j) series.push_back(testing::returns_series(shape.length, 50 + j));
    series.push_back(testing::returns_series(shape.length + 1, 9));  // another length: dropped
    series.push_back(std::vector<double>(shape.length, 0.25));       // flat: dropped
    const double got = luck::e_own(series, shape.others);
    const double want = e_own_round_by_round(series, shape.others);
    // Comparing bits is stricter than comparing doubles: it tells 0.0 from -0.0 and also accepts
    // two equal NaN patterns.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << shape.series << " x " << shape.length << ": " << got << " against " << want;
  }
}

// Each figure is kept for inputs seen again: a change of one value, of the
// extra trials or of where one series ends and the next begins is a fresh
// figure, and inputs seen before still give their own.
TEST(EOwn, KeptFigureOnlyForTheSameInputs) {
  std::vector<std::vector<double>> base;
  for (std::uint64_t j = 0; j < 4; ++j) base.push_back(testing::returns_series(30, 70 + j));
  auto nudged = base;
  // The smallest step a double can take, so a lookup that rounds or samples its inputs would
  // wrongly return the figure of base.
  nudged[2][17] = std::nextafter(nudged[2][17], 1.0);
  // The same values end to end, cut into other series.
  std::vector<std::vector<double>> recut = {base[0], base[1]};
  // The middle series now has 60 values against 30 in the first, so it drops out of the simulation
  // and the figure rests on two series instead of four.
  recut[1].insert(recut[1].end(), base[2].begin(), base[2].end());
  recut.push_back(base[3]);
  const struct {
    const std::vector<std::vector<double>>* series;
    std::uint64_t others;
  } cases[] = {{&base, 0}, {&recut, 0}, {&base, 0}, {&nudged, 0}, {&base, 0}, {&base, 2}, {&base, 0}};
  // The base inputs come back after each variant, so a kept figure that was overwritten or mixed
  // up would show on the next pass.
  for (const auto& c : cases) {
    const double got = luck::e_own(*c.series, c.others);
    const double want = e_own_round_by_round(*c.series, c.others);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << got << " against " << want;
  }
}

}  // namespace
}  // namespace qv::grade
