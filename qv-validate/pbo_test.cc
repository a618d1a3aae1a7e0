#include "qv-validate/pbo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-validate/reference_oracle.h"
#include "qv-validate/test_series.h"

namespace qv::pbo {
namespace {

std::string message(const auto& result) { return result.error().message; }

// Scores from block summaries against a reference that builds every split's
// series and takes numpy's Sharpe ratio of it.
TEST(Pbo, AgreesWithACombinatorialReference) {
  const struct {
    std::size_t t, n;
    std::uint64_t s;
  } cases[] = {{40, 3, 2}, {41, 4, 4}, {253, 6, 8}, {500, 12, 10}};
  for (const auto& c : cases) {
    const auto rows = testing::trial_rows(c.t, c.n, c.t * 7 + c.n, 0.0006);
    const auto got = probability_of_backtest_overfitting(rows, c.s);
    ASSERT_TRUE(got) << got.error().message;
    const auto ref = reference::run_floats(R"({"op":"pbo","rows":)" + reference::matrix(rows) +
                                           R"(,"parts":)" + std::to_string(c.s) + "}");
    ASSERT_EQ(ref.size(), 5 + got->logits.size());
    EXPECT_EQ(got->pbo, ref[0]) << c.t;
    EXPECT_NEAR(got->degradation_slope, ref[1], 1e-9 * std::fabs(ref[1]) + 1e-12) << c.t;
    EXPECT_NEAR(got->degradation_intercept, ref[2], 1e-9 * std::fabs(ref[2]) + 1e-12) << c.t;
    EXPECT_EQ(got->prob_oos_loss, ref[3]) << c.t;
    EXPECT_EQ(static_cast<double>(got->n_combinations), ref[4]);
    for (std::size_t i = 0; i < got->logits.size(); ++i) EXPECT_EQ(got->logits[i], ref[5 + i]) << c.t << " " << i;
  }
}

TEST(Pbo, BlocksSplitsAndTies) {
  const auto rows = testing::trial_rows(41, 3, 1);
  auto first = probability_of_backtest_overfitting(rows, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->n_combinations, 6u);
  auto changed = rows;
  changed[0] = {5, -5, 9};  // the remainder row lies outside every block
  auto second = probability_of_backtest_overfitting(changed, 4);
  EXPECT_EQ(first->logits, second->logits);
  EXPECT_EQ(first->is_best, second->is_best);

  // Identical trials tie in-sample; trial 0 wins, ranks at the middle, every
  // logit is 0 and counts as overfit.
  metrics::Rows twins;
  for (const auto& r : testing::trial_rows(40, 1, 2)) twins.push_back({r[0], r[0]});
  const auto tie = *probability_of_backtest_overfitting(twins, 2);
  EXPECT_EQ(tie.logits, (std::vector<double>{0, 0}));
  EXPECT_EQ(tie.pbo, 1);

  // Constant blocks score 0, and equal in-sample bests give a flat line.
  metrics::Rows flat(20, std::vector<double>{0.01, 0.02});
  const auto level = *probability_of_backtest_overfitting(flat, 2);
  EXPECT_EQ(level.is_best, (std::vector<double>{0, 0}));
  EXPECT_EQ(level.degradation_slope, 0);
  EXPECT_EQ(level.degradation_intercept, 0);
}

TEST(Pbo, RefusesBadShapes) {
  const auto rows = testing::trial_rows(47, 3, 3);
  EXPECT_EQ(message(probability_of_backtest_overfitting(rows, 24)), "too few rows for this many partitions");
  EXPECT_EQ(message(probability_of_backtest_overfitting(rows, 26)), "n_partitions must be <= 24");
  EXPECT_EQ(message(probability_of_backtest_overfitting(rows, 3)), "n_partitions must be even and >= 2");
  EXPECT_EQ(message(probability_of_backtest_overfitting(rows, 0)), "n_partitions must be even and >= 2");
  EXPECT_EQ(message(probability_of_backtest_overfitting(testing::trial_rows(47, 1, 3), 2)),
            "trial_returns must be T x N with N >= 2");
  EXPECT_EQ(message(probability_of_backtest_overfitting({}, 2)), "trial_returns must be T x N with N >= 2");
  auto ragged = rows;
  ragged[5].pop_back();
  EXPECT_EQ(message(probability_of_backtest_overfitting(ragged, 2)),
            "trial_returns must be a rectangular T x N matrix (rows differ in length)");
  auto nan = rows;
  nan[3][1] = NAN;
  EXPECT_EQ(message(probability_of_backtest_overfitting(nan, 2)),
            "trial_returns must be finite; found 1 NaN or infinite value(s)");
}

TEST(Pbo, CallerMetric) {
  const auto rows = testing::trial_rows(40, 3, 4);
  std::size_t calls = 0;
  const Metric lengths = [&](const std::vector<std::vector<double>>& series) -> ValidateResult<std::vector<double>> {
    ++calls;
    EXPECT_EQ(series.size(), 3u);
    EXPECT_EQ(series[0].size(), 20u);
    return std::vector<double>{series[0].front(), series[1].front(), series[2].front()};
  };
  const auto got = probability_of_backtest_overfitting(rows, 2, &lengths);
  ASSERT_TRUE(got);
  EXPECT_EQ(calls, 4u);
  EXPECT_EQ(got->is_best[0], std::max({rows[0][0], rows[0][1], rows[0][2]}));
  const Metric short_answer = [](const auto&) -> ValidateResult<std::vector<double>> { return std::vector<double>{1}; };
  EXPECT_EQ(message(probability_of_backtest_overfitting(rows, 2, &short_answer)),
            "metric must return 3 scores, one per trial");
  const Metric failing = [](const auto&) -> ValidateResult<std::vector<double>> { return error::invalid("boom"); };
  EXPECT_EQ(message(probability_of_backtest_overfitting(rows, 2, &failing)), "boom");
}

}  // namespace
}  // namespace qv::pbo
