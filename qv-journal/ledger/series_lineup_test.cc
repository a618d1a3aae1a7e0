/*
 * Checks the ranking, correlation, time-step and lag functions against answers obtained another
 * way: small cases worked by hand, a plain ranking by definition, scipy run through the fixture,
 * and series shifted by a known number of rows. Random series come from engines with fixed seeds,
 * so a failing case comes back on the next run with the same standard library. NaN and infinity
 * both stand for missing values in the correlation tests, while infinities are ordinary values to
 * the ranking tests.
 */
#include "qv-journal/ledger/series_lineup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "qv-journal/ledger/ledger_fixture.h"

namespace qv::data_identity {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(AverageRanks, TiesShareTheMeanOfTheirRanks) {
  // In value order this is 1, 2, 3, 3: the two threes take ranks 3 and 4 and share 3.5.
  EXPECT_EQ(average_ranks(std::vector<double>{3, 1, 3, 2}), (std::vector<double>{3.5, 1, 3.5, 2}));
  EXPECT_EQ(average_ranks(std::vector<double>{5, 5, 5}), (std::vector<double>{2, 2, 2}));
  EXPECT_TRUE(average_ranks(std::vector<double>{}).empty());
}

// Ranks by the definition: sort by value, each run of equal values (-0 and
// +0 are equal) takes the mean of its positions.
std::vector<double> ranks_by_definition(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability has no effect on the result, since equal values end up with one shared rank whatever
  // their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (std::size_t b = 0; b < order.size();) {
    std::size_t e = b;
    while (e + 1 < order.size() && values[order[e + 1]] == values[order[b]]) ++e;
    // b and e count from 0 and ranks from 1, hence the added 1: a run at positions 2 and 3 gives
    // 2.5 + 1 = 3.5.
    for (std::size_t k = b; k <= e; ++k) ranks[order[k]] = static_cast<double>(b + e) / 2.0 + 1.0;
    b = e + 1;
  }
  return ranks;
}

TEST(AverageRanks, LongSeriesMatchTheDefinition) {
  // Sizes on both sides of where the sort changes; values with many ties,
  // both zeros, infinities, denormals, neighbours one bit apart and values
  // that agree in their leading bits (sorted by the rest of their bits).
  std::mt19937_64 rng(31);
  std::normal_distribution<double> returns(0.0, 0.02);
  for (std::size_t n : {255u, 256u, 2520u, 4095u, 4096u, 50'000u, 300'001u}) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
      switch (rng() % 9) {
        // The offset stays below 2^-33 and is a multiple of 2^-45, so these doubles are exact and
        // differ only in the lower part of their fraction bits.
        case 5: v[i] = 1.0 + std::ldexp(static_cast<double>(rng() % 3000), -45); break;
        case 0: v[i] = std::round(returns(rng) * 1000) / 1000; break;  // ties
        case 1: v[i] = (rng() % 2) ? 0.0 : -0.0; break;
        case 2: v[i] = (rng() % 2) ? kInf : -kInf; break;
        case 3: v[i] = std::nextafter(0.01, (rng() % 2) ? 1.0 : 0.0); break;
        // A factor of 0 with sign -1 gives -0, so this case adds signed zeros beside the smallest
        // denormals.
        case 4: v[i] = std::numeric_limits<double>::denorm_min() * static_cast<double>(rng() % 5) * ((rng() % 2) ? 1 : -1); break;
        default: v[i] = returns(rng);
      }
    }
    // Ranks are whole or half numbers far below 2^53, which a double holds exactly, so the
    // comparison needs no tolerance.
    EXPECT_EQ(average_ranks(v), ranks_by_definition(v)) << n << " values";
  }
  // Every value the same, and one distinct value: the skipped digits.
  EXPECT_EQ(average_ranks(std::vector<double>(5000, -1.5)), std::vector<double>(5000, 2500.5));
  std::vector<double> one(5000, 2.0);
  one[1234] = 1.0;
  const auto r = average_ranks(one);
  EXPECT_EQ(r[1234], 1.0);
  // The other 4999 values share ranks 2 to 5000, whose mean is 2501.
  EXPECT_EQ(r[0], 2501.0);
}

TEST(Spearman, MissingValuesAndDegenerateSeries) {
  std::vector<double> x{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<double> y = x;
  // One pair in ten is exactly a tenth, which is still allowed; the infinity set below makes it
  // two and crosses the limit.
  y[4] = kNaN;
  EXPECT_TRUE(spearman(x, y).has_value()) << "9 of 10 pairs kept";
  y[7] = kInf;
  EXPECT_FALSE(spearman(x, y).has_value()) << "8 of 10 pairs kept";
  // A constant side has no spread in its ranks, so a correlation would divide by zero.
  EXPECT_FALSE(spearman(x, std::vector<double>(10, 4.0)).has_value());
  EXPECT_FALSE(spearman(std::vector<double>{1, 2}, std::vector<double>{1, 2}).has_value());
  EXPECT_FALSE(spearman(x, std::vector<double>{1, 2, 3}).has_value());

  std::vector<double> lin, neg;
  for (double v : x) {
    lin.push_back(2 * v + 1);
    neg.push_back(-v);
  }
  EXPECT_DOUBLE_EQ(*spearman(x, lin), 1.0);
  EXPECT_DOUBLE_EQ(*spearman(x, neg), -1.0);
  // EXPECT_DOUBLE_EQ accepts a few units of rounding on either side; these two bounds also demand
  // that rounding never carries the result outside -1 to 1.
  EXPECT_LE(*spearman(x, lin), 1.0);
  EXPECT_GE(*spearman(x, neg), -1.0);
}

// Side by side with scipy.stats.spearmanr over the finite pairs, on series
// with ties and missing values.
TEST(Spearman, MatchesScipyOnTiedAndGappySeries) {
  testing::TempDir dir;
  std::mt19937 rng(11);
  std::ostringstream script;
  script.precision(17);
  script << "import math, scipy.stats as st\ncases = [\n";
  std::vector<std::pair<std::vector<double>, std::vector<double>>> cases;
  for (int c = 0; c < 20; ++c) {
    std::vector<double> x, y;
    const int n = 20 + c * 7;
    for (int i = 0; i < n; ++i) {
      // With 15 possible values and at least 20 rows, x has ties in each case.
      x.push_back(static_cast<double>(rng() % 15));
      y.push_back(x.back() * (c % 3 == 0 ? -1 : 1) + static_cast<double>(rng() % 9));
      // Rows 7, 32, 57 and so on go missing. The largest share is 2 of 34, below a tenth, so
      // spearman has to answer in each case.
      if (i % 25 == 7) y.back() = kNaN;
    }
    cases.emplace_back(x, y);
    auto list = [&](const std::vector<double>& v) {
      script << "[";
      // Six decimals from to_string lose nothing because the values are small whole numbers; NaN
      // is spelled as a Python expression because a bare nan would be an undefined name.
      for (double d : v) script << (std::isnan(d) ? std::string("math.nan") : std::to_string(d)) << ",";
      script << "]";
    };
    script << "(";
    list(x);
    script << ",";
    list(y);
    script << "),\n";
  }
  script << "]\nfor x, y in cases:\n"
            "    keep = [(a, b) for a, b in zip(x, y) if math.isfinite(a) and math.isfinite(b)]\n"
            "    r = st.spearmanr([a for a, _ in keep], [b for _, b in keep]).statistic\n"
            "    print(repr(float(r)))\n";
  std::istringstream out(testing::run_reference(dir.path(), script.str()));
  for (const auto& [x, y] : cases) {
    double want;
    // The script prints one number per case in the order written, so reading in step pairs them
    // up; short output stops the test here.
    ASSERT_TRUE(out >> want);
    auto got = spearman(x, y);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, want, 1e-12);
  }
}

TEST(Spearman, TheQuantileProofNeverPassesOverACorrelationItShouldReach) {
  // Pairs around 0.99 in every shape the identity check meets: noise of
  // every strength, heavy ties, missing values, a few wild values.
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal(0, 1);
  std::size_t proven_far = 0, far = 0, close = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = 20 + rng() % 3000;
    // The exponent runs from -3 to just under 2, so noise goes from a thousandth of the signal to
    // nearly a hundred times it; a draw of 500 gives 10^-0.5, about 0.32.
    const double noise = std::pow(10.0, -3 + 5.0 * static_cast<double>(rng() % 1000) / 1000);
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = normal(rng);
      y[i] = x[i] + noise * normal(rng);
      if (round % 4 == 1) y[i] = std::round(y[i] * 3) / 3;  // ties
      // y was computed from x before this, so only x goes missing. A short series can lose more
      // than a tenth by chance; spearman then gives nothing, which the check below accepts.
      if (round % 4 == 2 && rng() % 20 == 0) x[i] = kNaN;  // within the tenth spearman allows
      if (round % 4 == 3 && rng() % 100 == 0) y[i] = 1e9 * normal(rng);
    }
    const auto r = spearman(x, y);
    const bool below = spearman_surely_below(x, y, 0.99);
    if (below) {
      // The message reads *r only when the check fails, and it can fail only when r holds a value.
      EXPECT_TRUE(!r || *r < 0.99) << "round " << round << " noise " << noise << " r " << *r;
    }
    close += r && *r >= 0.99;
    // Shorter series still face the check above but do not count towards how often the proof must
    // succeed.
    if (r && *r < 0.3 && n >= 100) {
      ++far;
      proven_far += below;
    }
  }
  // None above 0.99 is passed over; nearly every pair far from it is.
  EXPECT_GT(close, 40u);
  // Without this minimum the next check would pass with no far pairs at all, as 0 >= 0.
  EXPECT_GT(far, 60u);
  EXPECT_GE(proven_far, far * 9 / 10);
  // Unrelated series are settled; too few kept pairs give nothing to reach.
  std::vector<double> a(1000), b(1000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = normal(rng), b[i] = normal(rng);
  EXPECT_TRUE(spearman_surely_below(a, b, 0.99));
  EXPECT_FALSE(spearman_surely_below(a, a, 0.99));
  std::vector<double> gappy = a;
  for (std::size_t i = 0; i < 150; ++i) gappy[i] = kNaN;
  EXPECT_FALSE(spearman(gappy, a));
  // 150 of 1000 pairs missing is over a tenth, and a correlation that gives nothing counts as
  // below the limit.
  EXPECT_TRUE(spearman_surely_below(gappy, a, 0.99));
}

TEST(MedianStep, UpperMiddleOfThePositiveSteps) {
  // The steps are 60, 60, 0 and 180; the repeated stamp is left out, and the middle of 60, 60, 180
  // is 60.
  EXPECT_EQ(median_step(std::vector<std::int64_t>{0, 60, 120, 120, 300}), 60);
  EXPECT_EQ(median_step(std::vector<std::int64_t>{300, 200, 100}), 0);
  EXPECT_EQ(median_step(std::vector<std::int64_t>{0, 10, 30}), 20);
  const auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  // The true step is 2^64 - 1, which a signed 64-bit integer cannot hold.
  EXPECT_EQ(median_step(std::vector<std::int64_t>{lo, hi}), hi) << "the step saturates";
}

TEST(Diffs, EveryKthValue) {
  const std::vector<double> x{1, 2, 4, 7, 11, 16};
  EXPECT_EQ(diffs(x, 1), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(diffs(x, 5), (std::vector<double>{15}));
  // Picks 1, 4 and 11 and subtracts neighbours; differences over a sliding distance of 2 would
  // give four values instead.
  EXPECT_EQ(diffs(x, 2), (std::vector<double>{3, 7}));
  EXPECT_TRUE(diffs(std::vector<double>{}, 1).empty());
  EXPECT_TRUE(diffs(std::vector<double>{3}, 1).empty());
}

std::vector<double> noise(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> d(0, 0.01);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

TEST(Lineups, FindTheRowsCutFromEitherSide) {
  const std::vector<double> stored = noise(1000, 3);
  // Current data trimmed by 40 rows at the start: stored row i + 40.
  const std::vector<double> trimmed(stored.begin() + 40, stored.end());
  auto lags = lineups(stored, trimmed);
  // Other candidate lags may be listed too, so only the presence of 40 is required.
  EXPECT_NE(std::find(lags.begin(), lags.end(), 40), lags.end());
  EXPECT_LE(lags.size(), 9u);
  // Current data with 25 rows before the stored start.
  std::vector<double> longer = noise(25, 4);
  longer.insert(longer.end(), stored.begin(), stored.end());
  lags = lineups(stored, longer);
  // Current row 25 is stored row 0, so the lag is 0 - 25.
  EXPECT_NE(std::find(lags.begin(), lags.end(), -25), lags.end());
  EXPECT_EQ(lags.front(), -25) << "both passes agree on it";
}

TEST(Lineups, TooFewAnchorsGiveOnlyLagZero) {
  // Even identical series get no further lags when they are this short.
  EXPECT_EQ(lineups(std::vector<double>{1, -1, 2}, std::vector<double>{1, -1, 2}), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(lineups(std::vector<double>{}, std::vector<double>{}), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(lineups(std::vector<double>(500, kNaN), noise(500, 1)), (std::vector<std::int64_t>{0}))
      << "no finite stored value and no find of the current pattern";
}

}  // namespace
}  // namespace qv::data_identity
