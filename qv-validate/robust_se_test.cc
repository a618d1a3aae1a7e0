#include "qv-validate/robust_se.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qv-validate/reference_oracle.h"
#include "qv-validate/test_series.h"

namespace qv::confirm {
namespace {

// An AR(1) series, so that prewhitening and the clamp both matter.
std::vector<double> ar1(std::size_t n, double phi, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0004, 0.01);
  std::vector<double> x(n);
  double prev = 0;
  for (auto& v : x) prev = v = phi * prev + z(rng);
  return x;
}

TEST(RobustSe, MatchesStatsmodelsNeweyWestOnPrewhitenedResiduals) {
  const std::vector<std::vector<double>> cases = {ar1(3, 0.2, 1), ar1(12, 0.5, 2), ar1(252, 0.3, 3),
                                                  ar1(2520, -0.4, 4), testing::returns_series(1000, 5)};
  for (const auto& x : cases) {
    const auto ref = reference::run_floats(R"({"op":"se_and_rho","x":)" + reference::list(x) + "}");
    ASSERT_EQ(ref.size(), 2u);
    const auto got = se_and_rho(x);
    ASSERT_TRUE(got);
    // numpy's pairwise sums against our index-order sums.
    EXPECT_NEAR(got->se, ref[0], 1e-12 * ref[0]) << x.size();
    EXPECT_NEAR(got->rho, ref[1], 1e-12) << x.size();
  }
}

TEST(RobustSe, EdgesAndFloor) {
  EXPECT_FALSE(se_and_rho(std::vector<double>{0.1, 0.2}));
  EXPECT_TRUE(se_and_rho(std::vector<double>{0.1, 0.2, 0.4}));
  const auto flat = se_and_rho(std::vector<double>(9, 0.01));
  ASSERT_TRUE(flat);
  EXPECT_DOUBLE_EQ(flat->se, 1 / std::sqrt(8.0));
  EXPECT_TRUE(std::isnan(flat->rho));
  // A trending series has an autocorrelation near 1, taken no further than 0.97.
  std::vector<double> trend(200);
  for (std::size_t i = 0; i < trend.size(); ++i) trend[i] = static_cast<double>(i);
  EXPECT_EQ(se_and_rho(trend)->rho, 0.97);
  // Strongly alternating returns shrink the long-run variance; the floor holds.
  std::vector<double> zigzag(300);
  for (std::size_t i = 0; i < zigzag.size(); ++i) zigzag[i] = i % 2 ? 0.01 : -0.01;
  const auto z = se_and_rho(zigzag);
  EXPECT_EQ(z->rho, -0.97);
  EXPECT_GE(z->se, 1 / std::sqrt(299.0));
}

}  // namespace
}  // namespace qv::confirm
