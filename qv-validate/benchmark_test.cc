#include "qv-validate/benchmark.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-validate/reference_oracle.h"
#include "qv-validate/stats.h"
#include "qv-validate/test_series.h"

namespace qv::benchmark {
namespace {

const std::string kMix = "the equal-weight mix of the symbols in the data file, rebalanced daily, with no costs";

std::string reason_of(const outcome::Outcome& o) {
  if (auto* n = std::get_if<outcome::NotRun>(&o)) {
    EXPECT_EQ(n->check, "Beats benchmark");
    return n->reason;
  }
  return "ran: " + std::get<report::Check>(o).reason;
}

std::vector<double> plus(std::vector<double> xs, double d) {
  for (double& x : xs) x += d;
  return xs;
}

TEST(BenchmarkCheck, NamesWhyItCannotRun) {
  const auto r = testing::returns_series(300, 1);
  const auto b = testing::returns_series(300, 2);
  EXPECT_EQ(reason_of(run(r, std::nullopt, 0)), "Needs a benchmark (" + kMix + "). None was available for this run.");
  EXPECT_EQ(reason_of(run(r, std::span(b).first(299), 0)),
            "The benchmark (" + kMix + ") does not have the same number of periods as the run.");
  EXPECT_EQ(reason_of(run(std::span(r).first(251), std::span(b).first(251), 0)),
            "Too few periods to compare against the benchmark: needs at least 252, this run has 251.");
  auto gap = r;
  gap[4] = NAN;
  EXPECT_EQ(reason_of(run(gap, b, 0)), "The run or the benchmark has a missing or non-finite value.");
  const std::vector<double> zero(300, 0.0), level(300, 0.003);
  for (const auto* flat : {&zero, &level}) {
    EXPECT_EQ(reason_of(run(r, *flat, 0)), "The benchmark (" + kMix + ") never moves, so it is not a fair comparison.");
  }
  EXPECT_EQ(reason_of(run(plus(b, 0.001), b, 0)),
            "The run beats the benchmark by exactly the same amount every period, so there is no spread to test.");
}

TEST(BenchmarkCheck, ALosingConstantGapIsTestedAndFails) {
  const auto b = testing::returns_series(400, 3);
  const auto o = run(plus(b, -0.001), b, 5);
  const auto* row = std::get_if<report::Check>(&o);
  ASSERT_NE(row, nullptr) << reason_of(o);
  EXPECT_EQ(row->verdict, report::Verdict::Fail);
  EXPECT_GE(*row->value, 0.2);
  // A run that earns less than the benchmark is said not to beat it.
  EXPECT_TRUE(row->reason.starts_with("The run did not beat the benchmark: on average it earned less than the "
                                      "benchmark (p = "))
      << row->reason;
  // One that earns more keeps the p-value's sentence.
  const auto ahead = std::get<report::Check>(run(testing::returns_series(400, 4, 0.002), b, 5));
  EXPECT_TRUE(ahead.reason.starts_with("p = ")) << ahead.reason;
}

TEST(BenchmarkCheck, PValueMatchesTheReferenceAndRepeatsForOneSeed) {
  int seen[3] = {};
  for (std::uint64_t seed : {1ull, 0xdeadbeefull, 12ull}) {
    const auto b = testing::returns_series(300 + seed % 50, seed);
    auto r = testing::returns_series(b.size(), seed + 1, 0.0004 * static_cast<double>(seed % 5));
    const auto first = run(r, b, seed);
    const auto* row = std::get_if<report::Check>(&first);
    ASSERT_NE(row, nullptr) << reason_of(first);
    EXPECT_EQ(std::get<report::Check>(run(r, b, seed)).value, row->value);

    metrics::Rows excess(r.size(), std::vector<double>(1));
    for (std::size_t t = 0; t < r.size(); ++t) excess[t][0] = r[t] - b[t];
    const auto ref = reference::run_floats(R"({"op":"romano_wolf","seed":)" + std::to_string(seed) +
                                           R"(,"n_boot":1000,"rows":)" + reference::matrix(excess) + "}");
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(*row->value, ref[0]) << seed;
    const double p = ref[0];
    EXPECT_EQ(row->verdict, p <= 0.04 ? report::Verdict::Pass : p >= 0.2 ? report::Verdict::Fail : report::Verdict::Warn);
    const std::string tested = "p = " + stats::py_fixed(p, 3) + " that the edge over the benchmark is zero or negative";
    double edge = 0;
    for (const auto& row_t : excess) edge += row_t[0];
    EXPECT_EQ(row->reason, (edge > 0 ? tested + "."
                                     : "The run did not beat the benchmark: on average it earned less than the "
                                       "benchmark (" + tested + ").") +
                               " The benchmark is " + kMix + ".");
    ++seen[static_cast<int>(row->verdict)];
  }
  EXPECT_GT(seen[2], 0);
}

}  // namespace
}  // namespace qv::benchmark
