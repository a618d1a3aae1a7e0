/*
 * Covers the purged cross-validation check from three sides: the wording of each refusal, the
 * choice between tied and constant sets, and agreement with an outside reference. Most cases go
 * through run, as a caller would, while the stitched paths and the evaluation are also called
 * directly where their raw values are needed. The synthetic cohorts come from seeded series, so a
 * failure can be repeated.
 */
#include "qv-validate/cpcv_check.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-validate/reference_oracle.h"
#include "qv-validate/stats.h"
#include "qv-validate/test_series.h"

namespace qv::cpcv_check {
namespace {

std::string reason_of(const outcome::Outcome& o) {
  if (auto* n = std::get_if<outcome::NotRun>(&o)) {
    EXPECT_EQ(n->check, "Purged CV (CPCV)");
    return n->reason;
  }
  // The prefix keeps a check that did run from ever matching an expected refusal, and shows its
  // verdict text in the failure message.
  return "ran: " + std::get<report::Check>(o).reason;
}

// The inputs hold a pointer to the cohort, not a copy. A temporary passed by a caller lives until
// the end of the full expression, which is long enough for run to finish.
outcome::Outcome run_on(const metrics::Rows& cohort, double ppy = 252) {
  outcome::LabInputs in;
  in.search = &cohort;
  in.periods_per_year = ppy;
  return run(in);
}

TEST(PurgedCvCheck, NamesWhyItCannotRun) {
  EXPECT_EQ(reason_of(run(outcome::LabInputs{})), "needs 2 or more parameter sets of this strategy with stored returns");
  EXPECT_EQ(reason_of(run_on(testing::trial_rows(239, 3, 1))),
            "needs at least 240 periods of returns for 12 groups; the cohort has 239");
  EXPECT_EQ(reason_of(run_on(testing::trial_rows(300, 1, 1))), "needs 2 or more parameter sets");
  // 250 rows x 200,001 sets is 50,000,250 values, just over the limit of 50 million. Only the
  // first row is filled, so the expected message also proves that size is tested before row
  // lengths.
  metrics::Rows wide(250);
  wide[0].resize(200'001);
  EXPECT_EQ(reason_of(run_on(wide)), "the cohort is too large to check (200001 parameter sets x 250 periods)");
  auto ragged = testing::trial_rows(300, 3, 1);
  ragged[299].push_back(0);
  EXPECT_EQ(reason_of(run_on(ragged)), "the cohort rows differ in length");
  auto missing = testing::trial_rows(300, 3, 1);
  missing[10][2] = INFINITY;
  EXPECT_EQ(reason_of(run_on(missing)), "the cohort has a return that is not a finite number");
  // HUGE_VAL is infinity for doubles, which passes a plain test for a positive number and needs
  // the finite check.
  for (double ppy : {0.0, -252.0, std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(reason_of(run_on(testing::trial_rows(300, 3, 1), ppy)), "periods per year is not a positive number");
  }
  EXPECT_EQ(median(std::vector<double>{1, 2, 4}), 2);
  EXPECT_EQ(median(std::vector<double>{1, 2, 4, 8}), 3);
}

TEST(PurgedCvCheck, TiesGoToTheLowerSetAndConstantSetsCompete) {
  auto cohort = testing::trial_rows(240, 1, 9, 0.0);
  // The braces copy row[0] into a list before the insert moves the row's elements, so the copy is
  // taken from the original value.
  for (auto& row : cohort) row.insert(row.begin(), {-0.0001, row[0]});  // a flat loser, then a copy of column 2
  // An embargo of 3 is what evaluate derives for 240 periods.
  const auto splitter = *cv::CombinatorialPurgedCv::make(12, 2, 3);
  const auto paths = stitched_paths(cohort, 240, splitter);
  ASSERT_TRUE(paths) << paths.error();
  // Each path cell is either the flat set's -0.0001 (training Sharpe 0) or the first copy's return.
  for (const auto& path : *paths) {
    // The flat set wins a split whenever the other sets have a negative training Sharpe ratio, so
    // a path may switch between the two from group to group.
    for (std::size_t t = 0; t < 240; ++t) EXPECT_TRUE(path[t] == -0.0001 || path[t] == cohort[t][1]);
  }
  EXPECT_TRUE(std::holds_alternative<report::Check>(run_on(cohort)));
}

TEST(PurgedCvCheck, AgreesWithTheReferenceOverSeveralCohorts) {
  int seen[3] = {};
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    // The eight cohorts run from 301 to 728 periods and from 2 to 5 sets, so most lengths do not
    // divide evenly into 12 groups.
    const auto cohort = testing::trial_rows(240 + 61 * seed, 2 + seed % 4, seed, 0.0006 * static_cast<double>(seed % 4));
    const auto ref = reference::run_floats(R"({"op":"cpcv_check","periods_per_year":252,"cohort":)" +
                                           reference::matrix(cohort) + "}");
    ASSERT_EQ(ref.size(), 3u);
    const auto got = evaluate(cohort, cohort.size(), 252);
    ASSERT_TRUE(got) << got.error();
    // Both sides divide a whole count by 11, so the fractions can be compared exactly.
    EXPECT_EQ(got->fraction, ref[1]) << seed;
    const auto k = static_cast<std::size_t>(ref[0]);
    EXPECT_EQ(got->reason, std::to_string(k) + " of 11 out-of-sample paths have a Sharpe clearly above zero (median " +
                               stats::py_fixed(ref[2], 2) + " a year). The test judges the whole search of " +
                               std::to_string(cohort.front().size()) +
                               " parameter sets over 66 purged splits, not only this run.");
    const auto want = ref[1] >= 0.9 ? report::Verdict::Pass : ref[1] <= 0.5 ? report::Verdict::Fail : report::Verdict::Warn;
    EXPECT_EQ(got->verdict, want);
    ++seen[static_cast<int>(want)];
  }
  // At least two different verdicts must turn up among the cohorts; otherwise the agreement above
  // would say little about the thresholds.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[2], 0);
}

}  // namespace
}  // namespace qv::cpcv_check
