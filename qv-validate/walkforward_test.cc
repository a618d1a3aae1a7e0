/*
 * Tests the window builder, the lab's own window layout and the whole walk-forward check. Window
 * lists and scores are compared with a reference reached through JSON requests, while refusals are
 * compared word for word with their expected text. Small helpers build the inputs, flatten windows
 * into the reference's format and extract the reason from either kind of outcome. Cohorts come
 * from seeded generators, so a given build sees the same data each time.
 */
#include "qv-validate/walkforward_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qv-validate/reference_oracle.h"
#include "qv-validate/stats.h"
#include "qv-validate/test_series.h"

namespace qv {
namespace {

using walkforward::Window;

// Includes both ends, unlike the half-open helper of the same name in walkforward.cc.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// Each list is preceded by its length: training 0, 1 and test 3 become 2, 0, 1, 1, 3.
std::vector<std::uint64_t> flatten(const std::vector<Window>& windows) {
  std::vector<std::uint64_t> out;
  for (const auto& w : windows) {
    out.push_back(w.train.size());
    out.insert(out.end(), w.train.begin(), w.train.end());
    out.push_back(w.test.size());
    out.insert(out.end(), w.test.begin(), w.test.end());
  }
  return out;
}

outcome::Outcome run(const metrics::Rows& cohort, std::uint64_t column = 0, double ppy = 252) {
  outcome::LabInputs in;
  // Only a pointer is stored, so the cohort must outlive the call. A temporary passed as the
  // argument does, as it lives to the end of the full expression.
  in.search = &cohort;
  in.search_column = column;
  in.periods_per_year = ppy;
  return walkforward_check::run(in);
}

std::string reason_of(const outcome::Outcome& o) {
  if (auto* n = std::get_if<outcome::NotRun>(&o)) {
    EXPECT_EQ(n->check, "Walk-forward");
    return n->reason;
  }
  // The prefix keeps a check that did run from matching an expected refusal, and shows its text
  // when a test fails.
  return "ran: " + std::get<report::Check>(o).reason;
}

TEST(WalkForwardSplits, RollsOrExpandsAndMatchesTheReference) {
  // No step is given, so windows advance by the test size of 2 and start at 0, 2 and 4.
  const auto rolling = walkforward::walk_forward_splits(10, 4, 2, false, false, 0, 0);
  ASSERT_TRUE(rolling);
  ASSERT_EQ(rolling->size(), 3u);
  EXPECT_EQ((*rolling)[1].train, range(2, 5));
  EXPECT_EQ((*rolling)[2].test, range(8, 9));
  const auto expanding = walkforward::walk_forward_splits(10, 4, 2, true, false, 0, 0);
  // Expanding training keeps its start at 0 while its end moves on: 4 + 4 = 8, so the last index
  // is 7.
  EXPECT_EQ((*expanding)[2].train, range(0, 7));
  EXPECT_EQ(walkforward::walk_forward_splits(10, 0, 2, false, false, 0, 0).error().message,
            "train_size and test_size must be >= 1");
  // One window needs 6 periods and there are 5. That is an empty success, not an error.
  EXPECT_TRUE(walkforward::walk_forward_splits(5, 4, 2, false, false, 0, 0)->empty());
  // Sums that overflow end the walk instead of wrapping round.
  EXPECT_TRUE(walkforward::walk_forward_splits(10, UINT64_MAX, 2, false, false, 0, 0)->empty());
  // The first window fits; the next start is UINT64_MAX, and adding the training size to it
  // overflows, which ends the loop.
  EXPECT_EQ(walkforward::walk_forward_splits(10, 4, 2, false, true, UINT64_MAX, 0)->size(), 1u);

  struct Case {
    std::uint64_t n, a, b;
    bool expanding;
    std::uint64_t step, gap;
  };
  // A step of 0 here means that none is given. The last case has the proportions that splits would
  // use for 300 periods.
  for (const Case c : {Case{10, 4, 2, false, 0, 0}, Case{10, 4, 2, true, 0, 0}, Case{57, 9, 4, false, 3, 2},
                       Case{57, 9, 4, true, 7, 1}, Case{300, 150, 30, false, 30, 1}}) {
    const auto windows = walkforward::walk_forward_splits(c.n, c.a, c.b, c.expanding, c.step != 0, c.step, c.gap);
    const std::string request = R"({"op":"walk_windows","n":)" + std::to_string(c.n) + R"(,"train":)" +
                                std::to_string(c.a) + R"(,"test":)" + std::to_string(c.b) + R"(,"expanding":)" +
                                (c.expanding ? "true" : "false") + R"(,"step":)" + std::to_string(c.step) +
                                R"(,"gap":)" + std::to_string(c.gap) + "}";
    EXPECT_EQ(flatten(*windows), reference::run_integers(request)) << c.n << " " << c.a;
  }
}

TEST(WalkForwardSplits, LabWindowsForOneHundredTwentyPeriods) {
  const auto windows = walkforward_check::splits(120);
  ASSERT_EQ(windows.size(), 4u);
  for (std::size_t w = 0; w < 4; ++w) {
    // For w = 0 training is 0 to 59, period 60 is the gap and the test is 61 to 72; each later
    // window moves by 12.
    EXPECT_EQ(windows[w].train, range(12 * w, 12 * w + 59));
    EXPECT_EQ(windows[w].test, range(61 + 12 * w, 72 + 12 * w));
  }
  // 9 / 10 is 0, so the sizes are refused and no windows come back.
  EXPECT_TRUE(walkforward_check::splits(9).empty());
}

TEST(WalkForwardCheck, NamesWhyItCannotRun) {
  outcome::LabInputs none;
  EXPECT_EQ(reason_of(walkforward_check::run(none)),
            "Walk-forward needs at least 2 parameter settings of the same strategy. This run has no cohort.");
  const std::string settings = "Walk-forward needs at least 2 parameter settings of the same strategy.";
  // The cases below follow the order of the checks in run, and each input passes the checks before
  // the one it is meant to trip.
  EXPECT_EQ(reason_of(run({})), settings);
  EXPECT_EQ(reason_of(run(testing::trial_rows(200, 1, 1))), settings);
  EXPECT_EQ(reason_of(run(testing::trial_rows(119, 3, 1))),
            "Too few periods for walk-forward: each test window needs at least 12 periods, so at least 120 in all "
            "(this cohort has 119).");
  // Only the first row's length counts before the shape is checked.
  metrics::Rows wide(50);
  // 50 * 1000001 is 50000050, just over the limit. The other rows are empty and 50 periods are too
  // few, so this also proves that the size is checked first.
  wide[0].resize(1'000'001);
  EXPECT_EQ(reason_of(run(wide)),
            "The cohort is too large to test (50 periods x 1000001 settings; the limit is 50000000 values).");
  auto ragged = testing::trial_rows(150, 3, 2);
  ragged[7].pop_back();
  EXPECT_EQ(reason_of(run(ragged)), "The cohort's return rows are not all the same length.");
  auto missing = testing::trial_rows(150, 3, 2);
  missing[9][1] = NAN;
  EXPECT_EQ(reason_of(run(missing)), "The cohort has a missing or non-finite return.");
  // The settings differ from one another but none changes over time.
  EXPECT_EQ(reason_of(run(metrics::Rows(150, {0.01, 0.02, -0.01}))),
            "Every setting in the cohort has a constant return, so there is nothing to test.");
  // Three settings have columns 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(reason_of(run(testing::trial_rows(150, 3, 2), 3)),
            "The cohort does not contain this run, so it cannot be judged.");
  // One setting that varies is enough to be tested.
  auto one_varies = metrics::Rows(150, {0.01, 0.02});
  for (std::size_t t = 0; t < 150; ++t) one_varies[t][1] = t % 2 ? 0.01 : -0.005;
  EXPECT_FALSE(std::holds_alternative<outcome::NotRun>(run(one_varies)));
}

TEST(WalkForwardCheck, TiesGoToTheLowerSetting) {
  auto cohort = testing::trial_rows(240, 2, 5, 0.001);
  for (auto& row : cohort) row.push_back(row[1]);  // column 2 copies column 1
  for (auto& row : cohort) row[0] -= 0.01;         // column 0 never competes
  // Columns 1 and 2 hold identical values and so tie exactly; choosing 2 anywhere would show that
  // the tie rule had changed.
  const auto walked = walkforward_check::walk(cohort, walkforward_check::splits(240));
  ASSERT_TRUE(walked);
  for (std::size_t c : walked->chosen) EXPECT_EQ(c, 1u);
}

// The verdict follows from the reference's numbers by the two thresholds.
report::Verdict expected_verdict(double is, double oos, double s, double t) {
  // Mirrors the order in score: no training edge or a losing test fails before the ratio is looked
  // at.
  if (is <= 0 || s <= 0) return report::Verdict::Fail;
  const double ratio = oos / is;
  if (ratio < 0.25) return report::Verdict::Fail;
  return ratio >= 0.5 && t >= 1.645 ? report::Verdict::Pass : report::Verdict::Warn;
}

TEST(WalkForwardCheck, NumbersAndVerdictsAgreeWithTheReference) {
  // Indexed by the numeric value of the verdict, so the closing expectations depend on the order
  // of that enum.
  int seen[3] = {};
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const double drift = 0.0004 * static_cast<double>(seed % 4);
    // Gives 167 to 574 periods and 2 to 6 settings, enough periods for the check to run in each
    // round.
    const auto cohort = testing::trial_rows(130 + 37 * seed, 2 + seed % 5, seed, drift);
    const auto ref = reference::run_floats(R"({"op":"walk_forward","cohort":)" + reference::matrix(cohort) + "}");
    const auto walked = walkforward_check::walk(cohort, walkforward_check::splits(cohort.size()));
    ASSERT_TRUE(walked);
    // The reference answers with the mean training Sharpe, the mean test Sharpe, the stitched
    // Sharpe and t, then one chosen column per window.
    ASSERT_EQ(ref.size(), 4 + walked->chosen.size());
    for (std::size_t w = 0; w < walked->chosen.size(); ++w) EXPECT_EQ(walked->chosen[w], ref[4 + w]);
    const double is = stats::mean(walked->train_sharpe), oos = stats::mean(walked->test_sharpe);
    EXPECT_NEAR(is, ref[0], 1e-12);
    EXPECT_NEAR(oos, ref[1], 1e-12);

    const auto outcome = run(cohort, 0, 252);
    const auto* row = std::get_if<report::Check>(&outcome);
    ASSERT_NE(row, nullptr) << reason_of(outcome);
    EXPECT_EQ(row->name, "Walk-forward");
    // The expected verdict comes from the reference's numbers, so an error in walk cannot hide by
    // feeding both sides.
    EXPECT_EQ(row->verdict, expected_verdict(ref[0], ref[1], ref[2], ref[3])) << seed << " " << row->reason;
    ++seen[static_cast<int>(row->verdict)];
    const std::string summary = "Walk-forward over " + std::to_string(walked->chosen.size()) +
                                " windows: each one picked the best of " + std::to_string(cohort.front().size()) +
                                " parameter settings on " + std::to_string(5 * (cohort.size() / 10)) +
                                " training periods, then scored it on the next " + std::to_string(cohort.size() / 10) +
                                " periods after a gap of 1.";
    EXPECT_TRUE(row->reason.starts_with(summary)) << row->reason;
    EXPECT_TRUE(row->reason.ends_with(
        " This tests the whole parameter search, not only this run, so every run in this cohort gets the same result."));
    if (ref[0] > 0) {
      // Looser than 1e-12, since dividing by a small training Sharpe enlarges tiny differences.
      EXPECT_NEAR(*row->value, ref[1] / ref[0], 1e-9);
      EXPECT_NE(row->reason.find("Average Sharpe (annualised): " + stats::py_fixed(std::sqrt(252) * ref[0], 2) +
                                 " in training"),
                std::string::npos);
      // The stitched Sharpe must be positive, because a losing test returns before the sentence
      // about luck is added.
      const bool luck = ref[1] / ref[0] >= 0.5 && ref[2] > 0 && ref[3] < 1.645;
      EXPECT_EQ(row->reason.find("too few or too noisy") != std::string::npos, luck) << row->reason;
    } else {
      EXPECT_FALSE(row->value);
      EXPECT_NE(row->reason.find("so the search found no edge to carry forward."), std::string::npos);
    }
  }
  // Make sure the seeds reach more than one kind of verdict; otherwise the comparisons above could
  // agree while testing a single branch.
  EXPECT_GT(seen[0] + seen[1], 0);
  EXPECT_GT(seen[2], 0);
}

TEST(WalkForwardCheck, WithoutAYearItSpeaksPerPeriod) {
  const auto cohort = testing::trial_rows(200, 3, 4, 0.001);
  // Zero and NaN both fail the finite and positive test in score, so Sharpes stay unscaled and are
  // labelled per period.
  for (double ppy : {0.0, std::nan("")}) {
    const auto outcome = run(cohort, 0, ppy);
    ASSERT_TRUE(std::holds_alternative<report::Check>(outcome)) << reason_of(outcome);
    EXPECT_NE(reason_of(outcome).find("(per period)"), std::string::npos) << reason_of(outcome);
  }
}

}  // namespace
}  // namespace qv
