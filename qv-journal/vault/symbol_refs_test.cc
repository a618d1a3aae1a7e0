/*
 * Checks the refs.bin layout, the refusals of decode, the choice of sampling step and the values
 * of a symbol's block. Expected results are worked out apart from the code under test: bytes are
 * assembled by hand, steps come from a plain search and returns come from prices built with exp.
 * NaN never equals itself, so blocks that hold one are checked value by value.
 */
#include "qv-journal/vault/symbol_refs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace qv::vault {
namespace {

// The step by the definition: the first i from the start value that keeps the bound.
std::uint64_t step_by_definition(std::uint64_t n, std::uint64_t s) {
  if (n <= 2) return 1;
  // The products are plain here, so n * s must stay well below 2^64 in the cases used. In the
  // loop, (n - 2) / i + 1 is ceil((n - 1) / i).
  std::uint64_t i = std::min<std::uint64_t>((n * s + kMaxRefValues - 1) / kMaxRefValues, n - 1);
  while (i < n - 1 && s * ((n - 2) / i + 1 + 1) > kMaxRefValues) ++i;
  return i;
}

TEST(SymbolRefsTest, EncodesTheDocumentedLayout) {
  // The second block starts at 2, the number of times, and has no values, which is the furthest
  // start an encoding may hold.
  SymbolRefs refs{{-1, 7}, {{0, {1.5f}}, {2, {}}}};
  const std::string bytes = refs.encode();
  // The length is given because the literal contains a zero byte, at which a string built from a
  // bare pointer would stop.
  std::string expected("QNREFS\x00\x01", 8);
  auto put = [&](auto v) { expected.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(std::uint64_t{2});
  put(std::int64_t{-1});
  put(std::int64_t{7});
  put(std::uint64_t{2});
  put(std::uint64_t{0});
  put(std::uint64_t{1});
  put(1.5f);
  put(std::uint64_t{2});
  put(std::uint64_t{0});
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x51\x4E\x52\x45\x46\x53\x00\x01", 8));
}

TEST(SymbolRefsTest, DecodeGivesBackExactlyWhatWasEncoded) {
  const SymbolRefs refs{{-1, 7, 9}, {{0, {1.5f, -2.0f, std::nanf("")}}, {3, {}}, {1, {0.25f}}}};
  auto back = SymbolRefs::decode(refs.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->times, refs.times);
  ASSERT_EQ(back->refs.size(), 3u);
  EXPECT_EQ(back->refs[0].start, 0u);
  EXPECT_EQ(back->refs[0].values[1], -2.0f);
  EXPECT_TRUE(std::isnan(back->refs[0].values[2]));
  EXPECT_EQ(back->refs[1], refs.refs[1]);
  EXPECT_EQ(back->refs[2], refs.refs[2]);
}

TEST(SymbolRefsTest, DecodeRefusesAnythingButOneWholeEncoding) {
  // The one block starts at 1 and has 2 values, so it ends exactly at the 3 times; raising its
  // start by one is enough to break it.
  const std::string good = SymbolRefs{{1, 2, 3}, {{1, {0.5f, 0.5f}}}}.encode();
  // Overwrites the eight bytes at an offset with another number and leaves the length alone. A
  // start of 2 gives 2 + 2 > 3, and a start of 4 is past the times altogether, where n - start
  // would wrap if it were computed unchecked.
  auto with_count = [&](std::size_t offset, std::uint64_t v) {
    std::string b = good;
    std::memcpy(b.data() + offset, &v, sizeof v);
    return b;
  };
  // Offsets: magic 0, n 8, times 16..40, m 40, start 48, count 56, values 64.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"another magic", std::string("QNREFS\x00\x02", 8) + good.substr(8)},
      {"cut in the values", good.substr(0, good.size() - 1)},
      {"a byte too many", good + "x"},
      {"times beyond the bytes", with_count(8, std::uint64_t{1} << 60)},
      {"symbols beyond the bytes", with_count(40, 1000)},
      {"block past the last time", with_count(48, 2)},
      {"block starting past the times", with_count(48, 4)},
      {"count beyond the bytes", with_count(56, ~std::uint64_t{0})},
  };
  // The unedited bytes must decode first, or the refusals below would prove nothing.
  ASSERT_TRUE(SymbolRefs::decode(good));
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(SymbolRefs::decode(bytes)) << name;
}

TEST(SymbolRefsTest, StepKeepsEverySymbolWithinTheBound) {
  for (auto [n, s] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {1, 1}, {2, 5}, {3, 1}, {1'000'000, 1}, {1'000'001, 2}, {1'048'577, 1}, {5'000'000, 7}, {3'000, 2'000}}) {
    const std::uint64_t i = sample_step(n, s);
    EXPECT_EQ(i, step_by_definition(n, s)) << n << " x " << s;
    // At n - 1 the step can grow no further, whether or not the values fit, so the bound is
    // asserted only below it.
    if (n > 2 && i < n - 1) {
      EXPECT_LE(s * ((n - 2) / i + 2), kMaxRefValues) << n << " x " << s;
    }
  }
  // The smallest i with 2 * (ceil(1,000,000 / i) + 1) <= 2^20.
  EXPECT_EQ(sample_step(1'000'001, 2), 2u);
  // One symbol with 1,000,001 values is still under 1,048,576, so nothing is thinned.
  EXPECT_EQ(sample_step(1'000'001, 1), 1u);
}

TEST(SymbolRefsTest, SamplingAlwaysKeepsTheLastTime) {
  // Each time equals its own index, so a sampled value shows which position was taken. The last
  // index, 2,099,999, leaves remainder 2 when divided by 3, so it is present only because
  // sample_times appends it.
  std::vector<std::int64_t> times(2'100'000);
  std::iota(times.begin(), times.end(), 0);
  auto sampled = sample_times(times, 1);
  EXPECT_EQ(sampled.front(), 0);
  EXPECT_EQ(sampled.back(), 2'099'999);
  EXPECT_EQ(sampled[1], 3) << "step 3 for 2.1 million times";
  EXPECT_LE(sampled.size(), kMaxRefValues);
  EXPECT_EQ(sample_times(std::vector<std::int64_t>{5}, 3), std::vector<std::int64_t>{5});
}

TEST(SymbolRefsTest, ValuesAreChangesOfTheCumulativeReferenceReturn) {
  const std::vector<std::int64_t> sampled = {10, 30, 50, 70};
  const std::vector<std::int64_t> bars = {20, 30, 40, 50, 60};
  // Log returns NaN, 0.25, 0.25, 1.0, 2.0; a short "close" is no column of this frame.
  const std::vector<double> short_close = {1, 2, 3, 4};
  // The logs of these prices are the cumulative returns 0, 0.25, 0.5, 1.5 and 3.5 at bars 20 to
  // 60. Between 30 and 50 the change is 1.5 - 0.25 = 1.25.
  const std::vector<double> price = {1, std::exp(0.25), std::exp(0.5), std::exp(1.5), std::exp(3.5)};
  SymbolRef ref = symbol_ref(sampled, {bars, {{"close", short_close}, {"price", price}}});
  // Sampled times at or after the first bar, through the first one past the last bar.
  EXPECT_EQ(ref.start, 1u);
  ASSERT_EQ(ref.values.size(), 3u);
  EXPECT_TRUE(std::isnan(ref.values[0]));
  EXPECT_NEAR(ref.values[1], 1.25, 1e-6) << "c(50) - c(30)";
  EXPECT_NEAR(ref.values[2], 2.0, 1e-6) << "c(60) - c(50): the last bar before 70";

  // These values are summed directly: the bars at 40 and 50 add 0.03 + 0.04 = 0.07.
  const std::vector<double> logs = {0.01, 0.02, 0.03, 0.04, 0.05};
  ref = symbol_ref(sampled, {bars, {{"Log Return", logs}}});
  ASSERT_EQ(ref.values.size(), 3u);
  EXPECT_NEAR(ref.values[1], 0.07, 1e-7) << "log returns as stored";

  ref = symbol_ref(sampled, {bars, {{"volume", price}}});
  EXPECT_TRUE(std::isnan(ref.values[0]));
  EXPECT_EQ(ref.values[1], 0.0f) << "no reference column";
  EXPECT_EQ(ref.values[2], 0.0f);

  // No sampled time reaches the first bar, so the start is 4, one past the last index, and the
  // block is empty.
  const std::vector<std::int64_t> late = {80, 90};
  ref = symbol_ref(sampled, {late, {}});
  EXPECT_EQ(ref.start, sampled.size()) << "bars after the last sampled time";
  EXPECT_TRUE(ref.values.empty());

  // A single sampled time has no predecessor, so the block is just its leading NaN.
  const std::vector<std::int64_t> one = {5};
  ref = symbol_ref(one, {one, {}});
  EXPECT_EQ(ref.start, 0u);
  ASSERT_EQ(ref.values.size(), 1u);
  EXPECT_TRUE(std::isnan(ref.values[0]));

  // A frame without bars returns before the window is computed, so its start stays 0 rather than
  // the number of sampled times.
  EXPECT_EQ(symbol_ref(sampled, {}), SymbolRef{});
  EXPECT_FALSE(symbol_refs_of({}, std::vector<SymbolFrame>{{bars, {}}}).has_value());
  EXPECT_FALSE(symbol_refs_of(bars, {}).has_value());
  // Five times and two symbols need no thinning, so the times come back unchanged. The frame whose
  // bars come too late still gets a block, which keeps blocks and symbols in step.
  auto refs = symbol_refs_of(bars, std::vector<SymbolFrame>{{bars, {}}, {late, {}}});
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(refs->times, bars);
  EXPECT_EQ(refs->refs.size(), 2u);
}

}  // namespace
}  // namespace qv::vault
