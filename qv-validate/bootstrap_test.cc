#include "qv-validate/bootstrap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-validate/reference_oracle.h"
#include "qv-validate/test_series.h"

namespace qv::bootstrap {
namespace {

std::string message(const auto& result) { return result.error().message; }

std::vector<std::size_t> rows_of(RowGen& gen, std::size_t count) {
  std::vector<std::size_t> all, row;
  for (std::size_t i = 0; i < count; ++i) {
    gen.next_row(row);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

TEST(ChaCha20, KeystreamOfTheZeroKey) {
  // The published block-function vectors for an all-zero key and nonce,
  // blocks 0 and 1, read as little-endian 64-bit words.
  ChaCha20 zero(ChaCha20::Key{});
  EXPECT_EQ(zero.next_u64(), 0x903df1a0ade0b876ULL);
  EXPECT_EQ(zero.next_u64(), 0x28bd8653e56a5d40ULL);
  for (int i = 0; i < 6; ++i) zero.next_u64();
  EXPECT_EQ(zero.next_u64(), 0x7a385155bee7079fULL);
}

TEST(ChaCha20, SeededStreamMatchesTheReference) {
  for (std::uint64_t seed : {0ULL, 42ULL, 0xfedcba9876543210ULL}) {
    auto stream = ChaCha20::from_seed(seed);
    const auto ref = reference::run_integers(R"({"op":"chacha","seed":)" + std::to_string(seed) + R"(,"count":20})");
    ASSERT_EQ(ref.size(), 20u);
    for (auto want : ref) EXPECT_EQ(stream.next_u64(), want) << seed;
  }
}

TEST(ChaCha20, FillGivesTheStreamInItsOrder) {
  // Filled from any point of the buffered blocks, for any length around the
  // eight-block runs, and the stream going on after it as it would have.
  const struct {
    std::size_t before, filled;
  } cases[] = {{0, 0}, {0, 1}, {0, 63}, {0, 64}, {0, 65}, {1, 64}, {31, 33}, {32, 64}, {5, 1000}, {17, 4099}};
  for (const auto& c : cases) {
    auto one_by_one = ChaCha20::from_seed(0x5eed);
    auto filling = ChaCha20::from_seed(0x5eed);
    for (std::size_t i = 0; i < c.before; ++i) ASSERT_EQ(filling.next_u64(), one_by_one.next_u64());
    std::vector<std::uint64_t> got(c.filled);
    filling.fill(got);
    for (std::size_t i = 0; i < c.filled; ++i) ASSERT_EQ(got[i], one_by_one.next_u64()) << c.before << " " << i;
    for (int i = 0; i < 70; ++i) ASSERT_EQ(filling.next_u64(), one_by_one.next_u64()) << c.before << " " << c.filled;
  }
}

TEST(RowGen, SameSeedSameRowsOnEveryMachine) {
  // 700 periods draw many batches of the stream ahead.
  for (auto [n, seed] :
       {std::pair<std::uint64_t, std::uint64_t>{1, 7}, {5, 1}, {97, 0x0123456789abcdefULL}, {700, 0x5eed}}) {
    auto gen = *RowGen::stationary(n, seed);
    const auto ref = reference::run_integers(R"({"op":"rows","n":)" + std::to_string(n) + R"(,"seed":)" +
                                             std::to_string(seed) + R"(,"count":30})");
    const auto got = rows_of(gen, 30);
    EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.end()), ref) << n;
  }
}

TEST(RowGen, RowsAreRunsThatWrap) {
  auto gen = *RowGen::stationary(50, 3);
  auto copy = gen;
  const auto a = rows_of(gen, 40), b = rows_of(copy, 40);
  EXPECT_EQ(a, b);  // a copy yields the same rows from where it was taken
  std::size_t fresh = 0, wraps = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_LT(a[i], 50u);
    if (i % 50 == 0) continue;
    if (a[i] != (a[i - 1] + 1) % 50) ++fresh;
    if (a[i - 1] == 49 && a[i] == 0) ++wraps;
  }
  // A new run starts with probability 0.1 at each of 49 x 40 steps.
  EXPECT_GT(fresh, 120u);
  EXPECT_LT(fresh, 280u);
  EXPECT_GT(wraps, 0u);

  auto other = *RowGen::stationary(50, 4);
  EXPECT_NE(rows_of(other, 2), std::vector<std::size_t>(a.begin(), a.begin() + 100));
  auto one = *RowGen::stationary(1, 9);
  EXPECT_EQ(rows_of(one, 3), (std::vector<std::size_t>{0, 0, 0}));
  auto clock1 = *RowGen::stationary(1000, std::nullopt), clock2 = *RowGen::stationary(1000, std::nullopt);
  EXPECT_NE(rows_of(clock1, 1), rows_of(clock2, 1));
  EXPECT_EQ(message(RowGen::stationary(0, 1)), "high <= 0");
}

TEST(MonteCarlo, HistoriesMatchTheReference) {
  // The second is long enough that its batches of histories are replayed side by side.
  const struct {
    std::size_t periods;
    std::uint64_t seed, n_boot;
  } cases[] = {{120, 99, 25}, {520, 7, 260}};
  for (const auto& c : cases) {
    const auto r = testing::returns_series(c.periods, 8, 0.001);
    auto gen = *RowGen::stationary(r.size(), c.seed);
    const auto got = monte_carlo_rows(r, Generated{gen, c.n_boot}, 252);
    ASSERT_TRUE(got);
    const auto ref = reference::run_floats(R"({"op":"monte_carlo","x":)" + reference::list(r) + R"(,"periods":")" +
                                           reference::hex(252) + R"(","seed":)" + std::to_string(c.seed) +
                                           R"(,"n_boot":)" + std::to_string(c.n_boot) + "}");
    ASSERT_EQ(ref.size(), 3 * c.n_boot);
    for (std::size_t b = 0; b < c.n_boot; ++b) {
      EXPECT_NEAR(got->sharpe[b], ref[3 * b], 1e-13 * std::fabs(ref[3 * b])) << c.periods << " " << b;
      EXPECT_NEAR(got->max_drawdown[b], ref[3 * b + 1], 1e-13) << c.periods << " " << b;
      EXPECT_NEAR(got->cagr[b], ref[3 * b + 2], 1e-12 * std::fabs(ref[3 * b + 2])) << c.periods << " " << b;
    }
  }
}

TEST(MonteCarlo, FixturesAndEdges) {
  const std::vector<double> three = {0.01, -0.02, 0.03};
  const auto one = *monte_carlo_rows(three, GivenRows{{0, 1, 2}}, 252);
  const double mean = 0.02 / 3, sd = std::sqrt(((0.01 - mean) * (0.01 - mean) + (-0.02 - mean) * (-0.02 - mean) +
                                                (0.03 - mean) * (0.03 - mean)) / 2);
  EXPECT_NEAR(one.sharpe[0], std::sqrt(252.0) * mean / sd, 1e-12);
  EXPECT_NEAR(one.max_drawdown[0], 0.02, 1e-15);

  const auto flat = *monte_carlo_rows(std::vector<double>(6, 0.001), GivenRows{{0, 1, 2, 3, 4, 5}}, 252);
  EXPECT_EQ(flat.sharpe[0], 0);
  EXPECT_EQ(flat.max_drawdown[0], 0);
  EXPECT_GT(flat.cagr[0], 0);
  const auto ruin = *monte_carlo_rows(std::vector<double>{0.1, -1, 0.2}, GivenRows{{0, 1, 2}}, 252);
  EXPECT_EQ(ruin.cagr[0], -1);
  EXPECT_EQ(ruin.max_drawdown[0], 1);

  EXPECT_EQ(message(monte_carlo_rows(std::vector<double>{0.1, 0.2}, GivenRows{}, 252)),
            "need a 1-D return series with >= 3 observations");
  EXPECT_EQ(message(monte_carlo_rows(std::vector<double>{NAN, 0.2}, GivenRows{}, 252)),
            "returns must be finite; found 1 NaN or infinite value(s)");
  EXPECT_EQ(message(monte_carlo_rows(three, GivenRows{{0, 1, 3}}, 252)),
            "bootstrap indices must be n_boot x 3 with values below 3");
  EXPECT_EQ(message(monte_carlo_rows(three, GivenRows{{0, 1}}, 252)),
            "bootstrap indices must be n_boot x 3 with values below 3");
  EXPECT_EQ(message(monte_carlo_rows(three, GivenRows{}, 0)), "division by zero");
  EXPECT_EQ(message(monte_carlo_rows(three, GivenRows{{0, 1, 2}}, 0)), "division by zero");
  EXPECT_EQ(message(monte_carlo_rows(three, GivenRows{{0, 1, 2}}, INFINITY)), "float division by zero");
  const auto empty = *monte_carlo_rows(three, GivenRows{}, 252);
  EXPECT_TRUE(empty.sharpe.empty());
  EXPECT_EQ(message(empty.interval(MonteCarloSeries::Sharpe)), "index -1 is out of bounds for axis 0 with size 0");
}

TEST(MonteCarlo, IntervalIsTheLinearQuantilePair) {
  MonteCarloResult r;
  r.cagr = {1, 2, 3, 4, 5};
  const auto [lo, hi] = *r.interval(MonteCarloSeries::Cagr);
  EXPECT_NEAR(lo, 1.1, 1e-12);
  EXPECT_NEAR(hi, 4.9, 1e-12);
}

}  // namespace
}  // namespace qv::bootstrap
