/*
 * Checks the statistics against hand-worked values and against a reference that takes JSON
 * requests and answers with a flat list of numbers. Moments are compared within a relative
 * tolerance, quantiles bit for bit. The fixed-point text and the subset generator are tested here
 * too, with literal expected values.
 */
#include "qv-validate/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv-validate/combinations.h"
#include "qv-validate/reference_oracle.h"
#include "qv-validate/test_series.h"

namespace qv::stats {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// numpy sums pairwise and we sum in index order, so the two agree to a
// relative 1e-13 rather than to the last bits.
TEST(Moments, SkewAndKurtosisMatchScipysBiasCorrectedEstimators) {
  // Sizes start at 4, the first at which both estimators apply their full correction.
  const std::vector<std::size_t> sizes = {4, 5, 9, 31, 252, 2520};
  std::vector<std::vector<double>> series;
  for (std::size_t n : sizes) series.push_back(testing::returns_series(n, n));
  const auto ref = reference::run_floats(R"({"op":"moments","series":)" + reference::matrix(series) + "}");
  // The reference sends three numbers per series; skewness and kurtosis are the second and third.
  // Asserting the length first keeps the indexing below in range.
  ASSERT_EQ(ref.size(), 3 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_NEAR(skew_unbiased(series[i]), ref[3 * i + 1], 1e-13 * std::fabs(ref[3 * i + 1])) << sizes[i];
    EXPECT_NEAR(kurtosis_unbiased(series[i]), ref[3 * i + 2], 1e-13 * ref[3 * i + 2]) << sizes[i];
  }
}

TEST(Moments, SmallAndDegenerateSamples) {
  const std::vector<double> two = {1.0, 3.0}, three = {1.0, 2.0, 4.0}, flat = {2.0, 2.0, 2.0, 2.0};
  EXPECT_DOUBLE_EQ(skew_unbiased(two), 0.0);  // uncorrected g of a symmetric pair
  // m4 / m2^2 of 1, 2, 4: deviations -4/3, -1/3, 5/3.
  const double m2 = (16.0 + 1 + 25) / 9 / 3, m4 = (256.0 + 1 + 625) / 81 / 3;
  // Three values take the uncorrected kurtosis branch; here it comes to 1.5.
  EXPECT_DOUBLE_EQ(kurtosis_unbiased(three), m4 / (m2 * m2));
  EXPECT_TRUE(std::isnan(skew_unbiased(flat)));
  EXPECT_TRUE(std::isnan(kurtosis_unbiased(flat)));
  EXPECT_TRUE(std::isnan(skew_unbiased({})));
  // A spread lost next to the mean is NaN, not a huge number.
  EXPECT_TRUE(std::isnan(skew_unbiased(std::vector<double>{1e10, 1e10, 1e10, 1e10 + 1e-6})));
}

TEST(Quantile, LinearMethodIsBitIdenticalToNumpy) {
  EXPECT_EQ(quantile_linear(std::vector<double>{4, 1, 3, 2}, 0.5), 2.5);
  EXPECT_EQ(quantile_linear(std::vector<double>{4, 1, 3, 2}, 0.0), 1);
  EXPECT_EQ(quantile_linear(std::vector<double>{4, 1, 3, 2}, 1.0), 4);
  // With one value both neighbours are that value, whatever q is.
  EXPECT_EQ(quantile_linear(std::vector<double>{7}, 0.3), 7);
  EXPECT_TRUE(std::isnan(quantile_linear(std::vector<double>{1, kNaN, 3}, 0.5)));
  // With 1001 values the position is 1000 * q, so 0.5 falls on an element while 0.123456 falls
  // between two, at about 123.456.
  const auto x = testing::returns_series(1001, 3);
  const std::vector<double> qs = {0.025, 0.975, 0.5, 0.1, 0.123456, 1.0 - 0.025, 0.0, 1.0};
  const auto ref = reference::run_floats(R"({"op":"quantile","x":)" + reference::list(x) +
                                         R"(,"q":)" + reference::list(qs) + "}");
  ASSERT_EQ(ref.size(), qs.size());
  for (std::size_t i = 0; i < qs.size(); ++i) EXPECT_EQ(quantile_linear(x, qs[i]), ref[i]) << qs[i];
}

TEST(Line, PolyfitSlopeAndIntercept) {
  const auto l = polyfit1(std::vector<double>{1, 2, 3, 4}, std::vector<double>{3, 5, 7, 9});
  EXPECT_DOUBLE_EQ(l.slope, 2);
  EXPECT_DOUBLE_EQ(l.intercept, 1);
  // Empty lists return before any division.
  const auto none = polyfit1({}, {});
  EXPECT_TRUE(std::isnan(none.slope) && std::isnan(none.intercept));
}

TEST(PythonText, FixedAndPercentRoundTiesToEven) {
  // 2.5 and 0.125 are exact in binary and so are true ties. 2.675 is stored slightly below its
  // decimal value, so it rounds down without being a tie.
  const struct {
    double x;
    unsigned d;
    const char* text;
  } fixed[] = {{2.5, 0, "2"}, {0.125, 2, "0.12"}, {1, 3, "1.000"}, {-0.5, 0, "-0"}, {kNaN, 2, "nan"},
               {INFINITY, 1, "inf"}, {-INFINITY, 1, "-inf"}, {2.675, 2, "2.67"}};
  for (const auto& c : fixed) EXPECT_EQ(py_fixed(c.x, c.d), c.text) << c.x;
  EXPECT_EQ(py_pct(0.125), "12%");
  EXPECT_EQ(py_pct(0.5), "50%");
  EXPECT_EQ(py_pct(0.9999), "100%");
  // The product 100 * 0.955 rounds to exactly 95.5, a tie that goes to the even 96, just as 12.5
  // goes to 12 above.
  EXPECT_EQ(py_pct(0.955), "96%");
}

TEST(Combinations, LexicographicSubsets) {
  Combinations c(4, 2);
  std::vector<std::vector<std::size_t>> seen;
  while (auto next = c.next()) seen.push_back(*next);
  const std::vector<std::vector<std::size_t>> want = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  EXPECT_EQ(seen, want);
  // The loop already consumed one nullopt; an exhausted generator must keep returning it.
  EXPECT_EQ(c.next(), std::nullopt);

  // Choosing nothing has exactly one answer, the empty subset, before the generator ends.
  Combinations empty(3, 0);
  EXPECT_EQ(empty.next(), std::vector<std::size_t>{});
  EXPECT_EQ(empty.next(), std::nullopt);

  Combinations half(16, 8);
  std::size_t count = 0;
  while (half.next()) ++count;
  // 16! / (8! * 8!) = 12870.
  EXPECT_EQ(count, 12870u);
}

}  // namespace
}  // namespace qv::stats
