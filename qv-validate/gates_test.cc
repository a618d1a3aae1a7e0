/*
 * Checks gates_with from its inputs to the finished list: the order of names, the reason given
 * when a check did not run, the thresholds beside each row and the flag for required checks. Each
 * test builds a small report, context and not-run list by hand, then looks gates up by name
 * through the two helpers. No statistics are computed, so the values in the rows are plain inputs
 * chosen to reach one branch each.
 */
#include "qv-validate/gates.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::report {
namespace {

// The names that appear even for an empty report, in output order. Changing the order or the
// always-placed set in the table breaks the tests that compare against this list.
const std::vector<std::string> kEight = {"Probabilistic Sharpe",   "Track record length", "Monte Carlo luck check",
                                         "Deflated Sharpe",        "Overfitting (PBO)",   "Beats benchmark",
                                         "Data-snooping (White)",  "Parameter stability"};

std::vector<std::string> names(const std::vector<Gate>& gates) {
  std::vector<std::string> out;
  for (const auto& g : gates) out.push_back(g.name);
  return out;
}

// Returns a reference into the vector passed in, so a caller that passes a temporary must copy the
// gate within the same statement. A missing name records a failure and yields an empty gate, which
// lets the rest of the test run on.
const Gate& gate(const std::vector<Gate>& gates, const std::string& name) {
  for (const auto& g : gates) {
    if (g.name == name) return g;
  }
  static const Gate none;
  ADD_FAILURE() << name;
  return none;
}

TEST(Gates, EveryPlacedCheckHasAReasonWhenNothingRan) {
  // One trial and no parameter sets reach both special sentences of absent_reason. The required
  // list is empty, so no gate counts as failed.
  const auto gates = gates_with(ValidationReport{}, GateContext{{}, 1, 0}, {});
  EXPECT_EQ(names(gates), kEight);
  for (const auto& g : gates) {
    EXPECT_FALSE(g.ran);
    EXPECT_FALSE(g.verdict || g.value || g.pass_at || g.fail_at || g.higher_is_better || g.hint);
    EXPECT_FALSE(g.counts_as_failed);
  }
  EXPECT_EQ(gate(gates, "Deflated Sharpe").reason, "Not verified \u00b7 needs more than 1 trial");
  EXPECT_EQ(gate(gates, "Overfitting (PBO)").reason,
            "Not verified \u00b7 needs 2 or more parameter sets with stored returns on the same dates");
  EXPECT_EQ(gate(gates, "Beats benchmark").reason, "Not verified \u00b7 the check is not switched on in this version");
  // With two trials and two parameter sets both special conditions are false, and the same two
  // checks fall back to the general sentence.
  const auto more = gates_with(ValidationReport{}, GateContext{{}, 2, 2}, {});
  EXPECT_EQ(gate(more, "Deflated Sharpe").reason, "Not verified \u00b7 the check is not switched on in this version");
  EXPECT_EQ(gate(more, "Overfitting (PBO)").reason, "Not verified \u00b7 the check is not switched on in this version");
}

TEST(Gates, NotRunEntriesGiveTheirSentence) {
  // Each entry holds the sentence first and the check name second. "Elsewhere" is neither placed
  // nor required, so its entry yields no gate.
  const std::vector<outcome::NotRun> not_run = {
      {"Needs a benchmark. None was available for this run.", "Beats benchmark"},
      {"needs 2 or more parameter sets", "Purged CV (CPCV)"},
      {"A sentence for a check of another name.", "Elsewhere"}};
  const auto gates = gates_with(ValidationReport{}, GateContext{{"Purged CV (CPCV)"}, 1, 0}, not_run);
  auto want = kEight;
  // Purged CV (CPCV) is absent from the empty report's list but appears here because a not-run
  // entry names it. It is placed, so it gets that entry's sentence and not the one for unmet
  // required names.
  want.push_back("Purged CV (CPCV)");
  EXPECT_EQ(names(gates), want);
  EXPECT_EQ(gate(gates, "Beats benchmark").reason, "Not verified \u00b7 Needs a benchmark. None was available for this run.");
  EXPECT_FALSE(gate(gates, "Beats benchmark").ran);
  EXPECT_EQ(gate(gates, "Purged CV (CPCV)").reason, "Not verified \u00b7 needs 2 or more parameter sets");
  EXPECT_TRUE(gate(gates, "Purged CV (CPCV)").counts_as_failed);
}

TEST(Gates, RowsCarryTheirThresholds) {
  ValidationReport report;
  // The rows are out of table order on purpose, so the name comparison below proves the sorting.
  // Deflated Sharpe has no row and still gets a gate. The NaN and the missing value test the two
  // ways a row can lack a usable number.
  report.checks = {{"Probabilistic Sharpe", Verdict::Pass, "psr", 0.97},
                   {"Monte Carlo luck check", Verdict::Warn, "mc", -0.1},
                   {"Overfitting (PBO)", Verdict::Fail, "pbo", 0.6},
                   {"Beats benchmark", Verdict::Pass, "bench", 0.01},
                   {"Data-snooping (White)", Verdict::Warn, "white", std::nan("")},
                   {"Parameter stability", Verdict::Warn, "Grid too small to judge neighbours.", std::nullopt},
                   {"Track record length", Verdict::Pass, "trl", 120.0},
                   {"Walk-forward", Verdict::Pass, "wf", 0.8},
                   {"Custom check", Verdict::Fail, "mine", 1.0},
                   {"Probabilistic Sharpe", Verdict::Fail, "a second row of a placed name", 0.1}};
  const auto gates = gates_with(report, GateContext{{"Probabilistic Sharpe"}, 5, 3}, {});
  auto want = kEight;
  want.insert(want.end(), {"Walk-forward", "Custom check"});
  EXPECT_EQ(names(gates), want);
  struct Want {
    std::string name;
    std::optional<double> pass_at, fail_at;
    std::optional<bool> higher;
  };
  // Parameter stability expects empty thresholds here because its row has no value. The last three
  // names have none in any case.
  for (const auto& w : {Want{"Probabilistic Sharpe", 0.95, 0.8, true}, Want{"Monte Carlo luck check", 0, -0.5, true},
                        Want{"Overfitting (PBO)", 0.2, 0.5, false}, Want{"Beats benchmark", 0.04, 0.2, false},
                        Want{"Data-snooping (White)", 0.05, 0.2, false},
                        Want{"Parameter stability", std::nullopt, std::nullopt, std::nullopt},
                        Want{"Track record length", std::nullopt, std::nullopt, std::nullopt},
                        Want{"Walk-forward", std::nullopt, std::nullopt, std::nullopt},
                        Want{"Custom check", std::nullopt, std::nullopt, std::nullopt}}) {
    const Gate& g = gate(gates, w.name);
    EXPECT_TRUE(g.ran) << w.name;
    EXPECT_EQ(g.pass_at, w.pass_at) << w.name;
    EXPECT_EQ(g.fail_at, w.fail_at) << w.name;
    EXPECT_EQ(g.higher_is_better, w.higher) << w.name;
  }
  // The reason "psr" shows that the first of the two Probabilistic Sharpe rows was used. Its
  // verdict is Pass, yet counts_as_failed is true because the name is required.
  EXPECT_EQ(gate(gates, "Probabilistic Sharpe").reason, "psr");
  EXPECT_TRUE(gate(gates, "Probabilistic Sharpe").counts_as_failed);
  EXPECT_FALSE(gate(gates, "Data-snooping (White)").value);
  EXPECT_EQ(gate(gates, "Overfitting (PBO)").verdict, Verdict::Fail);

  // The same check with a finite value now gets its thresholds.
  report.checks = {{"Parameter stability", Verdict::Pass, "3 of 3", 1.0}};
  const auto stable = gate(gates_with(report, GateContext{}, {}), "Parameter stability");
  EXPECT_EQ(stable.pass_at, 0.7);
  EXPECT_EQ(stable.fail_at, 0.4);
}

TEST(Gates, DeflatedSharpeFollowsTheGradeAndTheVarianceSource) {
  ValidationReport report;
  report.checks = {{"Deflated Sharpe", Verdict::Pass, "dsr", 0.99}};
  // The steps walk through the three Deflated Sharpe cases: no fail_at for assumed noise, 0.8 for
  // another source, then 0.795 once a grade was used, although the source is assumed noise again.
  report.numbers.dsr_variance_source = "assumed_noise";
  auto g = gate(gates_with(report, GateContext{}, {}), "Deflated Sharpe");
  EXPECT_EQ(g.pass_at, 0.95);
  EXPECT_FALSE(g.fail_at);
  EXPECT_FALSE(g.hint);
  report.numbers.dsr_variance_source = "measured";
  EXPECT_EQ(gate(gates_with(report, GateContext{}, {}), "Deflated Sharpe").fail_at, 0.8);
  report.numbers.dsr_variance_source = "assumed_noise";
  report.numbers.grade_used = true;
  // The hint needs both a used grade and a floor count, so grade_used alone leaves it empty.
  EXPECT_FALSE(gate(gates_with(report, GateContext{}, {}), "Deflated Sharpe").hint);
  report.numbers.floor_trials = 40;
  g = gate(gates_with(report, GateContext{}, {}), "Deflated Sharpe");
  EXPECT_EQ(g.fail_at, 0.795);
  EXPECT_EQ(g.hint, Account{40});
}

TEST(Gates, RequiredChecksThatNeverRanCountAsFailed) {
  // Walk-forward is required twice but added once: eight always-placed gates plus one make nine.
  // Beats benchmark already has a gate, so it keeps its own reason and is not added again.
  const auto gates = gates_with(ValidationReport{}, GateContext{{"Walk-forward", "Beats benchmark", "Walk-forward"}, 3, 3}, {});
  ASSERT_EQ(gates.size(), 9u);
  const Gate& last = gates.back();
  EXPECT_EQ(last.name, "Walk-forward");
  EXPECT_FALSE(last.ran);
  EXPECT_TRUE(last.counts_as_failed);
  EXPECT_EQ(last.reason, "Not verified \u00b7 needed for Robust and not met");
  EXPECT_TRUE(gate(gates, "Beats benchmark").counts_as_failed);
  EXPECT_EQ(gate(gates, "Beats benchmark").reason, "Not verified \u00b7 the check is not switched on in this version");
}

}  // namespace
}  // namespace qv::report
