#include "qv-validate/discovery.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-validate/stats.h"

namespace qv::confirm {
namespace {

std::vector<double> alternating(std::size_t n, double a = 0.01) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = i % 2 ? a : -a;
  return x;
}

TEST(DiscoveryFit, CrashFloorNeedsAHeavyLeftTail) {
  auto x = alternating(300);
  x[0] = -0.2;
  const auto fit = fit_discovery(x, std::nullopt);
  EXPECT_EQ(fit.basis, Basis(RawBasis{}));
  ASSERT_TRUE(fit.crash_floor);
  EXPECT_LE(fit.crash_floor->skew, -1);
  EXPECT_EQ(fit.crash_floor->skew, stats::skew_unbiased(x));
  EXPECT_EQ(fit.crash_floor->count, 1u);
  EXPECT_EQ(fit.crash_floor->floor, -0.2);
  EXPECT_EQ(fit.crash_floor->share, 1.0 / 300);

  // Flat until bar 100: the share counts the active bars only.
  auto late = x;
  for (std::size_t i = 1; i < 100; ++i) late[i] = 0;
  late[0] = 0;
  late[150] = -0.2;
  const auto active = fit_discovery(late, std::nullopt);
  ASSERT_TRUE(active.crash_floor);
  EXPECT_EQ(active.crash_floor->share, 1.0 / 200);

  // Two large gains pull the skew to about -0.94: the loss beyond mean - 5 sigma is no crash floor.
  x[10] = x[11] = 0.145;
  EXPECT_GT(stats::skew_unbiased(x), -1);
  EXPECT_FALSE(fit_discovery(x, std::nullopt).crash_floor);
  EXPECT_FALSE(fit_discovery(std::vector<double>{-0.5, 0.01, 0.01}, std::nullopt).crash_floor);
  EXPECT_FALSE(fit_discovery(std::vector<double>(50, 0.01), std::nullopt).crash_floor);
}

TEST(DiscoveryFit, BasisFollowsTheBenchmark) {
  std::vector<double> b(100), r(100);
  for (std::size_t t = 0; t < 100; ++t) b[t] = 0.01 * std::sin(0.3 * t), r[t] = 0.5 * b[t] + 0.002 * std::cos(1.7 * t);
  const auto hedged = fit_discovery(r, std::span<const double>(b));
  ASSERT_TRUE(std::holds_alternative<HedgedBasis>(hedged.basis));
  EXPECT_EQ(std::get<HedgedBasis>(hedged.basis).beta, *hedge::beta_of(r, b));
  const std::vector<double> flat(100, 0.001);
  EXPECT_EQ(fit_discovery(r, std::span<const double>(flat)).basis, Basis(RawFlatBenchmarkBasis{}));
}

TEST(AssetCrash, LastTwentyRightAlignedAndThreshold) {
  const std::vector<double> five = {0.01, NAN, -0.02, 0.03, 0.0, 0.01};
  const auto c = asset_crash_of(five);
  ASSERT_TRUE(c);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_TRUE(std::isnan(c->last20[i]));
  EXPECT_EQ(c->last20[15], 0.01);
  EXPECT_EQ(c->last20[19], 0.01);
  EXPECT_EQ(c->length, 5u);
  const std::vector<double> kept = {0.01, -0.02, 0.03, 0.0, 0.01};
  const double mean = stats::mean(kept);
  EXPECT_EQ(c->threshold, mean - 5 * std::sqrt(stats::sum_sq_dev(kept, mean) / 4));
  EXPECT_EQ(c->count, 0u);
  const auto same = asset_crash_of(std::vector<double>{0.01, 0.01, 0.01});
  EXPECT_EQ(same->threshold, -HUGE_VAL);
  EXPECT_FALSE(asset_crash_of(std::vector<double>{0.01, NAN}));
}

AssetCrash crash_at(double threshold) {
  AssetCrash c;
  c.last20.fill(0.001);
  c.threshold = threshold;
  c.count = 1;
  c.length = 500;
  return c;
}

TEST(CrashDodge, FlatOnTheCrashIsDodgedWhenNothingComparesWithIt) {
  const std::size_t n = 12;  // fewer than 15 controls: no matched set can hold a crash bar
  std::vector<double> y(n, 0.002), x(n, 1.0);
  y[6] = -0.1;
  const std::vector<bool> mask(n, true);
  DodgeInput in{std::span<const double>(x), y, mask};
  EXPECT_EQ(dodge_parts(in, crash_at(-0.05), n), false);  // held through it
  x[6] = 0;
  in.positions = std::span<const double>(x);
  EXPECT_EQ(dodge_parts(in, crash_at(-0.05), n), true);
  EXPECT_EQ(dodge_parts(in, crash_at(-0.5), n), false);  // no crash bar on the tail

  EXPECT_EQ(dodge_parts(in, std::nullopt, n), std::nullopt);
  EXPECT_EQ(dodge_parts(DodgeInput{std::nullopt, y, in.mask}, crash_at(-0.05), n), std::nullopt);
  x[2] = NAN;
  EXPECT_EQ(dodge_parts(in, crash_at(-0.05), n), std::nullopt);
  EXPECT_EQ(dodge_parts(in, crash_at(-0.05), n + 1), std::nullopt);
}

TEST(CrashDodge, ACrashWhoseLookalikesWereAlsoSatOutIsTested) {
  // A dip at bar 45 and the crash at 50: the controls whose last ten returns
  // look as bad (46-48 and 51-60) are few enough to be a matched set.
  const std::size_t n = 100;
  std::vector<double> y(n);
  for (std::size_t t = 0; t < n; ++t) y[t] = 0.001 + 0.0001 * static_cast<double>(t % 7);
  y[45] = -0.01;
  y[50] = -0.1;
  const std::vector<bool> flags(n, true);
  std::vector<double> x(n, 1.0);
  for (std::size_t t = 46; t <= 60; ++t) x[t] = 0;
  const DodgeInput alike{std::span<const double>(x), y, flags};
  EXPECT_EQ(dodge_parts(alike, crash_at(-0.05), n), false);
  // Held on the lookalikes but not on the crash: dodged.
  std::vector<double> only(n, 1.0);
  only[50] = 0;
  const DodgeInput sat_out{std::span<const double>(only), y, flags};
  EXPECT_EQ(dodge_parts(sat_out, crash_at(-0.05), n), true);
}

}  // namespace
}  // namespace qv::confirm
