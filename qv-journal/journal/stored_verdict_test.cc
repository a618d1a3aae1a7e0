#include "qv-journal/journal/stored_verdict.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

using chain::StoredVerdict;
using graded::Grade;
using graded::Graded;
using pyjson::PyJson;

StoredVerdict graded_verdict(Grade grade, std::uint64_t trials, std::optional<double> bar = std::nullopt) {
  StoredVerdict v;
  v.graded = Graded{grade, bar};
  v.run_id = "0123456789abcdef0123456789abcdef";
  v.checks = 7;
  v.trials = trials;
  v.covered = true;
  return v;
}

TEST(VerdictView, GradedVerdictsAreDemotedByNewTrials) {
  auto robust = graded_verdict(Grade::Robust, 10);
  auto now = robust.view(2, 10, 0);
  EXPECT_EQ(now.label, "Robust");
  EXPECT_TRUE(now.validated && now.robust);
  EXPECT_EQ(now.note, std::nullopt);
  EXPECT_EQ(now.text, "Robust");
  EXPECT_EQ(now.times_validated, 2u);

  auto later = robust.view(1, 12, 0);
  EXPECT_EQ(later.label, "Not validated");
  EXPECT_FALSE(later.validated || later.robust);
  EXPECT_EQ(later.note, "Validated for 10 trial(s); 12 are counted now: validate again with n_trials >= 12.");
}

TEST(VerdictView, AccountTriesRaiseTheLuckBar) {
  auto v = graded_verdict(Grade::NotProvenYet, 10, 0.5);
  auto seen = v.view(1, 10, 1234567);
  EXPECT_EQ(seen.label, "Not validated");
  EXPECT_EQ(seen.note,
            "Your account has made many more tries since this check (1,234,567 now), so the luck bar is higher. "
            "Validate again.");
  // A bar at or above three quarters of the account's expected maximum stands.
  auto high_bar = graded_verdict(Grade::Robust, 10, 0.75 * 4.9093639134429115 + 1e-9);
  EXPECT_EQ(high_bar.view(1, 10, 1234567).label, "Robust");
  // Without a stored bar, 0.85 of the trials' own expected maximum is used.
  EXPECT_EQ(graded_verdict(Grade::Robust, 10).view(1, 10, 10).label, "Robust");
  EXPECT_EQ(graded_verdict(Grade::Robust, 10).view(1, 10, 400).label, "Not validated");
}

TEST(VerdictView, NotRobustIsNeverDemoted) {
  auto v = graded_verdict(Grade::NotRobust, 3, 0.1);
  v.failed = {"Deflated Sharpe", "Overfitting (PBO)"};
  for (auto [n, a] : {std::pair<std::uint64_t, std::uint64_t>{3, 0}, {50, 0}, {3, 1000000000}}) {
    auto seen = v.view(1, n, a);
    EXPECT_EQ(seen.label, "Not robust");
    EXPECT_EQ(seen.text, "Not robust \xC2\xB7 2 of 7 checks fail");
    EXPECT_TRUE(seen.validated);
    EXPECT_EQ(seen.note, std::nullopt);
  }
}

TEST(VerdictView, SandboxNoteWhenTheLookAheadChecksCouldNotRun) {
  auto v = graded_verdict(Grade::NotProvenYet, 1);
  v.unmet = {"c1-sandbox"};
  auto seen = v.view(1, 1, 0);
  EXPECT_EQ(seen.label, "Not proven yet");
  EXPECT_EQ(seen.note,
            "Robust needs the look-ahead checks to run in a sandbox. This computer has no sandbox for strategy code, "
            "so this run can be at most Not proven yet.");
}

TEST(VerdictView, UngradedVerdictsByFailuresAndUnmetRequirements) {
  StoredVerdict v;
  v.run_id = "r";
  v.checks = 7;
  v.trials = 1;
  v.covered = true;
  struct Case {
    std::vector<std::string> failed, unmet;
    bool covered;
    std::uint64_t trials, now;
    std::string label;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {{"a", "b"}, {}, true, 1, 1, "Not robust", std::nullopt},
      {{}, {}, true, 1, 1, "Robust", std::nullopt},
      {{}, {"Walk-forward"}, true, 1, 1, "Not validated",
       "Robust needs the Walk-forward check to run (it could not be judged on this run). A check that could not run "
       "is not counted as failed."},
      {{"Returns files"}, {"Returns files", "Beats benchmark"}, true, 5, 5, "Not robust",
       "With 5 trials counted, Robust needs returns files that match the journal (one was changed outside Quorvel); "
       "and the Beats benchmark check to run (it could not be judged on this run). A check that could not run is "
       "not counted as failed; each other unmet requirement counts as a failed check."},
      {{"Deflated Sharpe", "Overfitting (PBO)", "x"}, {"Deflated Sharpe", "Overfitting (PBO)", "x"}, true, 3, 3,
       "Not robust",
       "With 3 trials counted, Robust needs a Deflated Sharpe check measured from the stored trial returns (validate "
       "from the journal, which passes them, with n_trials >= 3); and an Overfitting (PBO) check that passes (it "
       "needs 2 or more parameter sets with stored returns); and x. Each unmet requirement counts as a failed check."},
      {{}, {}, false, 4, 4, "Not validated",
       "The report did not deflate for the 4 trials counted: run it with n_trials >= 4 so it has a Deflated Sharpe "
       "check."},
      {{}, {}, true, 4, 9, "Not validated",
       "Validated for 4 trial(s); 9 are counted now: validate again with n_trials >= 9."},
  };
  for (const auto& c : cases) {
    v.failed = c.failed;
    v.unmet = c.unmet;
    v.covered = c.covered;
    v.trials = c.trials;
    auto seen = v.view(1, c.now, 0);
    EXPECT_EQ(seen.label, c.label) << c.label;
    EXPECT_EQ(seen.note, c.note) << c.label;
    EXPECT_EQ(seen.fails, c.failed.size());
    EXPECT_EQ(seen.robust, c.label == "Robust");
    EXPECT_EQ(seen.validated, c.label != "Not validated");
  }
}

TEST(ParseGraded, AcceptsOnlyAKnownGradeAndAFiniteBar) {
  const PyJson robust = PyJson::str("robust");
  const PyJson bar = PyJson::number(0.5);
  auto got = graded::parse_graded(&robust, &bar);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, (Graded{Grade::Robust, 0.5}));
  EXPECT_EQ(*graded::parse_graded(nullptr, nullptr), std::nullopt);
  const PyJson npy = PyJson::str("not_proven_yet"), neg_zero = PyJson::number(-0.0);
  EXPECT_TRUE(graded::parse_graded(&npy, &neg_zero));
  EXPECT_EQ(graded::parse_graded(&npy, nullptr)->value().bar, std::nullopt);

  const PyJson int_bar = PyJson::from(1), neg = PyJson::number(-0.1), nan = PyJson::number(NAN),
               inf = PyJson::number(INFINITY), unknown = PyJson::str("Robust"), not_text = PyJson::from(1);
  const std::pair<const PyJson*, const PyJson*> refused[] = {
      {&robust, &int_bar}, {&robust, &neg}, {&robust, &nan}, {&robust, &inf},
      {nullptr, &bar},     {&unknown, nullptr}, {&not_text, nullptr},
  };
  for (const auto& [g, b] : refused) EXPECT_FALSE(graded::parse_graded(g, b));

  for (Grade g : {Grade::Robust, Grade::NotProvenYet, Grade::NotRobust}) {
    const PyJson word = PyJson::str(std::string(graded::grade_word(g)));
    EXPECT_EQ(graded::parse_graded(&word, nullptr)->value().grade, g);
  }
}

TEST(MarkFailed, AddsANameOnceAndCountsOnlyNewChecks) {
  const std::vector<std::string> checks = {"Deflated Sharpe", "Walk-forward"};
  std::vector<std::string> failed = {"Walk-forward"};
  std::uint64_t extra = 0;
  graded::mark_failed(checks, failed, extra, "Returns files");
  graded::mark_failed(checks, failed, extra, "Returns files");
  graded::mark_failed(checks, failed, extra, "Deflated Sharpe");
  graded::mark_failed(checks, failed, extra, "Walk-forward");
  EXPECT_EQ(failed, (std::vector<std::string>{"Walk-forward", "Returns files", "Deflated Sharpe"}));
  EXPECT_EQ(extra, 1u);
}

}  // namespace
}  // namespace qv
