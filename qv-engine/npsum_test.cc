/*
 * Holds the sums to exact results, comparing them with groupings written out by hand, with numpy
 * run in a Python process, and with one another when the same values come as an array, a stream or
 * several ranges. The fixtures are seeded and spread over many magnitudes, so another order of
 * additions shows in the result. Two tests also require a plain running sum to differ, without
 * which the equalities would prove little.
 */
#include "qv-engine/npsum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/cc/temp_dir.h"

namespace qv::npsum {
namespace {

double left_to_right(const std::vector<double>& v, std::size_t from, std::size_t to, double start = 0.0) {
  for (std::size_t i = from; i < to; ++i) start += v[i];
  return start;
}

// The order in which one block's eight partial sums are joined. v needs at least eight values, and
// those past the eighth are ignored.
double grouped8(const std::vector<double>& v) {
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

// Values whose sum depends on the order of additions.
std::vector<double> awkward(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(n);
  // The scales run from 1e-8 to 1e8. The remainder becomes a double before 8 is taken off, as an
  // unsigned value below 8 would wrap.
  for (auto& x : v) x = normal(rng) * std::pow(10.0, double(rng() % 17) - 8);
  return v;
}

TEST(PairwiseSum, FollowsNumpysGrouping) {
  auto v = awkward(129, 1);
  std::vector<double> seven(v.begin(), v.begin() + 7);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(pairwise_sum(seven)), std::bit_cast<std::uint64_t>(left_to_right(v, 0, 7)));
  std::vector<double> nine(v.begin(), v.begin() + 9);
  EXPECT_EQ(pairwise_sum(nine), grouped8(nine) + nine[8]);
  // For 129 values split_point gives 129 / 2 = 64, already a multiple of 8, so the parts hold 64
  // and 65.
  std::vector<double> first(v.begin(), v.begin() + 64), rest(v.begin() + 64, v.end());
  EXPECT_EQ(pairwise_sum(v), pairwise_sum(first) + pairwise_sum(rest));
  EXPECT_NE(pairwise_sum(v), left_to_right(v, 0, v.size())) << "the fixture should tell the orders apart";
  EXPECT_EQ(pairwise_sum({}), 0.0);
}

TEST(PairwiseSum, EqualsNumpyAtEverySize) {
  std::vector<std::size_t> sizes;
  // These sizes take in the plain loop below 8, blocks with and without a remainder up to 128, the
  // first split at 129 and, from 257 on, a part that splits again.
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (std::size_t n : {1000u, 1023u, 4097u, 65537u, 1000003u}) sizes.push_back(n);
  testing::TempDir dir;
  std::vector<double> sums;
  {
    std::ofstream out(dir / "values.f64", std::ios::binary);
    for (auto n : sizes) {
      auto v = awkward(n, n + 7);
      // The arrays lie back to back with no lengths stored; the script cuts them apart by walking
      // the same list of sizes.
      out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(n * 8));
      sums.push_back(pairwise_sum(v));
    }
  }
  std::string sizes_text;
  for (auto n : sizes) sizes_text += fmt::format("{},", n);
  dir.write("sum.py", fmt::format(
                          "import numpy as np, sys\n"
                          "v = np.fromfile(sys.argv[1]); at = 0\n"
                          "for n in [{}]:\n"
                          "    print(float(np.sum(v[at:at + n])).hex()); at += n\n",
                          sizes_text));
  std::string command = fmt::format("{} -B {} {}", QV_RUNTIME_PYTHON, (dir / "sum.py").string(), (dir / "values.f64").string());
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
  ASSERT_EQ(::pclose(p), 0);
  std::istringstream lines(out);
  std::string line;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    // Python's hex() pads the mantissa with zeros, as in 0x1.8000000000000p+1, where fmt writes
    // 0x1.8p+1. Its text is therefore read back into a double and formatted again; anything
    // without the 0x prefix is compared as it stands.
    EXPECT_EQ(fmt::format("{:a}", sums[i]), line.substr(0, 2) == "0x" || line.substr(0, 3) == "-0x"
                                                   ? fmt::format("{:a}", std::strtod(line.c_str(), nullptr))
                                                   : line)
        << "size " << sizes[i];
  }
}

TEST(PairwiseSum, AStreamGroupsAsTheArray) {
  for (std::size_t n : {0u, 1u, 7u, 8u, 129u, 4096u, 4097u, 8200u, 65537u, 1000003u}) {
    auto v = awkward(n, n + 3);
    const double* d = v.data();
    auto lanes = [d](std::size_t i) { return std::array<double, 3>{d[i], d[i] * d[i], -d[i] / 3}; };
    // Values from..to - 1 in chunks of varied lengths, some holding whole
    // parts or leaves and some splitting them; or in one chunk.
    auto push = [&lanes](PairwiseStream<3>& stream, std::size_t from, std::size_t to, bool chunks) {
      // With chunks set the lengths go 1, 8, 57, 400, 2801, 1606 and so on, staying at or below
      // 9001. Otherwise the first chunk is the whole range.
      for (std::size_t at = from, chunk = chunks ? 1 : to - from; at < to; at += chunk, chunk = chunk * 7 % 9001 + 1)
        stream.push(std::min(chunk, to - at), [&lanes, at](std::size_t i) { return lanes(at + i); });
    };
    PairwiseStream<3> stream(n);
    push(stream, 0, n, true);
    auto whole = pairwise_lanes<3>(0, n, lanes);
    // The same values taken by consecutive ranges, cut inside parts, on part
    // edges, and left empty; each range in one chunk, or in chunks.
    std::vector<std::size_t> cuts{0, n / 3, n / 3, std::min(n, n / 3 + 1), n - std::min<std::size_t>(n, 4096), n, n};
    // The cuts are not always listed in rising order: for n = 129 the fifth is 129 - 129 = 0,
    // behind 43 and 44. combine() needs consecutive ranges.
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::array<double, 3>> sums{stream.sum()};
    for (bool chunks : {false, true}) {
      std::vector<PairwiseStream<3>> ranges;
      for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        ranges.emplace_back(n, cuts[c], cuts[c + 1]);
        push(ranges.back(), cuts[c], cuts[c + 1], chunks);
      }
      // The pointers are taken only once ranges has stopped growing, since emplace_back can move
      // the streams it already holds.
      std::vector<const PairwiseStream<3>*> order;
      for (const auto& range : ranges) order.push_back(&range);
      sums.push_back(PairwiseStream<3>::combine(order));
    }
    for (std::size_t k = 0; k < sums.size(); ++k)
      for (std::size_t l = 0; l < 3; ++l)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[k][l]), std::bit_cast<std::uint64_t>(whole[l]))
            << "n " << n << ", way " << k << ", lane " << l;
  }
  // The parts tile the range in order, and adding them up in a plain row
  // gives other bits: only numpy's grouping of the parts reproduces the sum.
  auto v = awkward(1000003, 11);
  const double* d = v.data();
  auto one = [d](std::size_t i) { return std::array<double, 1>{d[i]}; };
  // Three levels down a part still holds about 125,000 values, above 65,536, so the splitting goes
  // on to depth 4 and gives 2^4 = 16 parts.
  SplitTree tree{4, 1 << 16};
  std::vector<std::array<std::size_t, 2>> parts;
  tree.parts(0, v.size(), 0, parts);
  ASSERT_EQ(parts.size(), 16u);
  std::size_t at = 0;
  double in_a_row = 0;
  std::vector<std::array<double, 1>> sums;
  for (auto [first, n] : parts) {
    EXPECT_EQ(first, at);
    at += n;
    sums.push_back(pairwise_lanes<1>(first, n, one));
    in_a_row += sums.back()[0];
  }
  EXPECT_EQ(at, v.size());
  // combine moves this pointer on by one part at a time, so the sums must stand in the order
  // parts() listed them.
  const std::array<double, 1>* next = sums.data();
  EXPECT_EQ(std::bit_cast<std::uint64_t>(tree.combine<1>(v.size(), 0, next)[0]),
            std::bit_cast<std::uint64_t>(pairwise_sum(v)));
  EXPECT_NE(in_a_row, pairwise_sum(v)) << "the fixture should tell the groupings apart";
}

TEST(NanMoments, DropNaNAndRefuseTooFewValues) {
  // 1 and 3 are kept: their mean is 2, the squared deviations add up to 2, and the divisor is 2 -
  // 1.
  EXPECT_EQ(nanstd(std::vector<double>{1, NAN, 3}, 1), std::sqrt(2.0));
  EXPECT_TRUE(std::isnan(nanstd(std::vector<double>{5}, 1)));
  EXPECT_TRUE(std::isnan(nanstd({}, 0)));
  EXPECT_TRUE(std::isnan(nanmean(std::vector<double>{NAN, NAN})));
  EXPECT_TRUE(std::isnan(nanmean({})));
  EXPECT_EQ(nanmean(std::vector<double>{NAN, 2, 4}), 3.0);
  // NaN is dropped before grouping, so the kept values group as numpy
  // groups the array without them.
  auto v = awkward(40, 3);
  auto with_gaps = v;
  with_gaps.insert(with_gaps.begin() + 3, NAN);
  with_gaps.insert(with_gaps.begin() + 17, NAN);
  EXPECT_EQ(nanmean(with_gaps), pairwise_sum(v) / 40);
}

}  // namespace
}  // namespace qv::npsum
