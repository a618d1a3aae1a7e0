#include "qv-validate/pbo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "qv-validate/combinations.h"
#include "qv-validate/reference_oracle.h"
#include "qv-validate/stats.h"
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

// The score of one trial over a combination's blocks from its block summaries,
// one trial and one block after the other.
double blocks_sharpe_one_by_one(const std::vector<double>& col, std::size_t start, std::size_t len,
                                const std::vector<std::size_t>& blocks) {
  const double k = static_cast<double>(blocks.size()), l = static_cast<double>(len);
  std::vector<double> means, m2s;
  double sum = 0, lo = INFINITY, hi = -INFINITY;
  for (std::size_t b : blocks) {
    const std::span<const double> x(col.data() + start + b * len, len);
    means.push_back(stats::mean(x));
    m2s.push_back(stats::sum_sq_dev(x, means.back()));
    for (double v : x) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    sum += means.back();
  }
  const double w = sum / k;
  double c = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) c += m2s[i] + (means[i] - w) * (means[i] - w) * l;
  const double d = c / (k * l - 1);
  if (d < 0 || std::isnan(d) || lo == hi) return 0;
  return std::sqrt(d) <= std::fabs(w) * 1e-12 ? 0 : w / std::sqrt(d);
}

// Complement pairs scored once and shared out to threads: every in-sample
// and out-of-sample best is the one-by-one figure to the last bit, in the
// lexicographic order of the combinations.
TEST(Pbo, SameBitsAsCombinationByCombination) {
  const struct {
    std::size_t t, n;
    std::uint64_t s;
  } shapes[] = {{40, 2, 2}, {97, 5, 6}, {300, 31, 10}, {500, 3, 14}};
  for (const auto& shape : shapes) {
    auto rows = testing::trial_rows(shape.t, shape.n, shape.t + shape.n, 0.0004);
    for (std::size_t i = 0; i < 12; ++i) rows[i + 3][1] = rows[2][1];  // a flat stretch in trial 1
    const auto got = probability_of_backtest_overfitting(rows, shape.s);
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::vector<double>> cols(shape.n);
    for (const auto& row : rows)
      for (std::size_t j = 0; j < shape.n; ++j) cols[j].push_back(row[j]);
    const std::size_t len = shape.t / shape.s, start = shape.t - shape.s * len;
    stats::Combinations combos(shape.s, shape.s / 2);
    std::size_t at = 0;
    for (auto chosen = combos.next(); chosen; chosen = combos.next(), ++at) {
      std::vector<std::size_t> rest;
      for (std::size_t b = 0; b < shape.s; ++b)
        if (std::find(chosen->begin(), chosen->end(), b) == chosen->end()) rest.push_back(b);
      std::size_t best = 0;
      double best_is = 0;
      for (std::size_t j = 0; j < shape.n; ++j) {
        const double is = blocks_sharpe_one_by_one(cols[j], start, len, *chosen);
        if (j == 0 || is > best_is) best = j, best_is = is;
      }
      ASSERT_LT(at, got->is_best.size());
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got->is_best[at]), std::bit_cast<std::uint64_t>(best_is)) << at;
      const double oos = blocks_sharpe_one_by_one(cols[best], start, len, rest);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got->oos_best[at]), std::bit_cast<std::uint64_t>(oos)) << at;
    }
    EXPECT_EQ(at, got->is_best.size());
  }
}

// The last answer is kept for the same inputs again: one moved row, another
// count of blocks, one row fewer or the same values in rows of another
// length each get their own answer, as when worked out after other inputs.
TEST(Pbo, KeptAnswerOnlyForTheSameInputs) {
  const auto base = testing::trial_rows(240, 6, 33, 0.0005);
  auto moved = base;
  for (double& v : moved[5]) v += 0.01;
  const metrics::Rows shorter(base.begin(), base.end() - 1);
  metrics::Rows paired;  // the same values end to end, two rows in one
  for (std::size_t i = 0; i + 1 < base.size(); i += 2) {
    paired.push_back(base[i]);
    paired.back().insert(paired.back().end(), base[i + 1].begin(), base[i + 1].end());
  }
  const struct {
    const metrics::Rows* rows;
    std::uint64_t s;
  } cases[] = {{&base, 8}, {&paired, 8}, {&base, 8}, {&moved, 8}, {&base, 8}, {&base, 10}, {&shorter, 10}, {&base, 10}};
  // Two other inputs first push out whatever answers are kept.
  const auto filler = testing::trial_rows(100, 3, 5, 0.0);
  const auto other_filler = testing::trial_rows(100, 3, 6, 0.0);
  auto fresh = [&](const metrics::Rows& rows, std::uint64_t s) {
    EXPECT_TRUE(probability_of_backtest_overfitting(filler, 4));
    EXPECT_TRUE(probability_of_backtest_overfitting(other_filler, 4));
    return probability_of_backtest_overfitting(rows, s);
  };
  std::vector<ValidateResult<PboResult>> wanted;
  for (const auto& c : cases) wanted.push_back(fresh(*c.rows, c.s));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto got = probability_of_backtest_overfitting(*cases[i].rows, cases[i].s);
    ASSERT_TRUE(got && wanted[i]) << i;
    EXPECT_EQ(got->logits, wanted[i]->logits) << i;
    EXPECT_EQ(got->is_best, wanted[i]->is_best) << i;
    EXPECT_EQ(got->oos_best, wanted[i]->oos_best) << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->degradation_slope),
              std::bit_cast<std::uint64_t>(wanted[i]->degradation_slope))
        << i;
  }
  // The cases differ from their neighbours, so a stale answer would show.
  EXPECT_NE(wanted[0]->is_best, wanted[1]->is_best);
  EXPECT_NE(wanted[0]->is_best, wanted[3]->is_best);
  EXPECT_NE(wanted[4]->logits.size(), wanted[5]->logits.size());
  EXPECT_NE(wanted[5]->is_best, wanted[6]->is_best);
}

// A validation scores the search and the strategy's own sets in turns: each
// look-up gives its own inputs' answer, whichever were kept before it.
TEST(Pbo, InputsInTurnEachGetTheirOwnKeptAnswer) {
  const metrics::Rows inputs[] = {testing::trial_rows(240, 6, 41, 0.0005), testing::trial_rows(240, 5, 42, 0.0003),
                                  testing::trial_rows(200, 4, 43, 0.0)};
  const auto filler = testing::trial_rows(100, 3, 5, 0.0);
  const auto other_filler = testing::trial_rows(100, 3, 6, 0.0);
  std::vector<PboResult> wanted;
  for (const auto& rows : inputs) {
    ASSERT_TRUE(probability_of_backtest_overfitting(filler, 4));
    ASSERT_TRUE(probability_of_backtest_overfitting(other_filler, 4));
    auto got = probability_of_backtest_overfitting(rows, 8);
    ASSERT_TRUE(got);
    wanted.push_back(*got);
  }
  ASSERT_NE(wanted[0].is_best, wanted[1].is_best);
  ASSERT_NE(wanted[1].is_best, wanted[2].is_best);
  for (const std::size_t i : {0, 1, 0, 1, 1, 2, 0, 2, 1, 0}) {
    const auto got = probability_of_backtest_overfitting(inputs[i], 8);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->logits, wanted[i].logits) << i;
    EXPECT_EQ(got->is_best, wanted[i].is_best) << i;
    EXPECT_EQ(got->oos_best, wanted[i].oos_best) << i;
  }
}

}  // namespace
}  // namespace qv::pbo
