// The journal's lab validation over real journals: which series join the
// trial matrix and the own trials, the checks the journal adds, the verdict
// line it commits under each look-ahead standing, and the benchmark's
// alignment with the run's dates.
#include "qv-journal/journal/lab_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-json/pyjson_writer.h"
#include "qv-json/writer.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using pyjson::PyJson;

constexpr std::int64_t kDay = 86'400'000'000'000;

// A steady winner: a small edge under deterministic noise, one seed per series.
std::vector<double> series(std::uint64_t seed, std::size_t n, double edge) {
  std::vector<double> out;
  std::uint64_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(x >> 11) / 9007199254740992.0;
    out.push_back(edge + 0.01 * (u - 0.5));
  }
  return out;
}

TimestampIndex days(std::size_t n, std::int64_t first_day = 19000) {
  TimestampIndex index;
  for (std::size_t i = 0; i < n; ++i) index.values.push_back((first_day + static_cast<std::int64_t>(i)) * kDay);
  return index;
}

NewRun run_of(int params, std::vector<double> values, TimestampIndex index) {
  NewRun run = testing::strategy_run(params);
  run.returns.values = std::move(values);
  run.returns.index = std::move(index);
  return run;
}

class LabValidation : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp / "project"); }

  std::string add(const NewRun& run) {
    auto appended = journal.append(run, std::nullopt);
    EXPECT_TRUE(appended) << appended.error().display();
    return appended ? appended->entry.run_id : std::string();
  }

  // The stored verdict the journal now shows for the run.
  chain::VerdictLog log_of(const std::string& run_id) {
    auto scan = journal.read_scan(false);
    EXPECT_TRUE(scan);
    auto found = scan->verdict_logs.find(run_id);
    return found == scan->verdict_logs.end() ? chain::VerdictLog{} : found->second;
  }

  // Plainly the better of two sets of one code, and a weaker set of another
  // code (so the whole search still passes PBO): the ids of the better set and
  // of the other code's.
  std::pair<std::string, std::string> best_beside_other_code() {
    add(run_of(1, series(1, 500, 0.001), days(500)));
    const std::string best = add(run_of(2, series(2, 500, 0.004), days(500)));
    NewRun other_code = run_of(3, series(3, 500, 0.001), days(500));
    other_code.code = "def weights(data): return 2\n";
    other_code.file = "other.py";
    return {best, add(other_code)};
  }

  testing::TempDir tmp;
  Journal journal{tmp / "project", tmp / "anchors"};
  fs::path side_folder = tmp / "home" / "journal-extra";
};

bool has_check(const lab::LabValidation& v, std::string_view name) {
  for (const auto& c : v.report.checks)
    if (c.name == name) return true;
  return false;
}

bool failed(const chain::StoredVerdict& v, std::string_view name) {
  return std::find(v.failed.begin(), v.failed.end(), name) != v.failed.end();
}

TEST_F(LabValidation, RefusesWhatIsNotARunIdBeforeReadingTheJournal) {
  for (std::string id : {std::string(31, 'a'), std::string(33, 'a'), "A" + std::string(31, 'a')}) {
    SCOPED_TRACE(id);
    auto graded = journal.lab_grade(id, {});
    ASSERT_FALSE(graded);
    EXPECT_EQ(graded.error().display(), "not a run id: \"" + id + "\"");
    auto validated = journal.lab_validate_side(id, {}, side_folder);
    ASSERT_FALSE(validated);
    EXPECT_EQ(validated.error().display(), "not a run id: \"" + id + "\"");
  }
  EXPECT_FALSE(fs::exists(journal.folder()));
}

TEST_F(LabValidation, ARunNotInTheJournalIsNotFound) {
  add(run_of(1, series(1, 60, 0.001), days(60)));
  const std::string id(32, 'b');
  auto validated = journal.lab_validate_side(id, {}, std::nullopt);
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error().variant(), JournalError::Variant::NotFound);
}

TEST_F(LabValidation, OneParameterSetHasNoTrialMatrixAndStillCommitsItsVerdict) {
  const std::string id = add(run_of(1, series(1, 120, 0.001), days(120)));
  const std::string before = testing::read_file(journal.file());
  auto v = journal.lab_validate_side(id, {}, std::nullopt);
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->rows, 1u);
  EXPECT_EQ(v->skipped, 0u);
  EXPECT_EQ(v->trials, 1u);
  EXPECT_FALSE(v->report.numbers.pbo);
  EXPECT_FALSE(has_check(*v, "Overfitting (PBO)"));
  EXPECT_EQ(v->verdict.times_validated, 1u);
  EXPECT_EQ(v->verdict.checks, v->report.checks.size());
  const chain::VerdictLog log = log_of(id);
  EXPECT_EQ(log.lines, 1u);
  EXPECT_TRUE(log.latest.covered);
  ASSERT_TRUE(log.latest.graded);
  EXPECT_NE(testing::read_file(journal.file()), before);
  // Without a side-file folder no side line is written anywhere.
  EXPECT_FALSE(fs::exists(side_folder));

  auto again = journal.lab_validate_side(id, {}, side_folder);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->verdict.times_validated, 2u);
  EXPECT_EQ(log_of(id).lines, 2u);
}

TEST_F(LabValidation, TheSideLineFollowsItsVerdictLine) {
  add(run_of(2, series(2, 200, 0.002), days(200)));
  const std::string id = add(run_of(1, series(1, 200, 0.002), days(200)));
  auto v = journal.lab_validate_side(id, {}, side_folder);
  ASSERT_TRUE(v) << v.error().display();
  ASSERT_TRUE(v->luck);
  auto got = journal.get_verdict_side(id, side_folder);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(got->side);
  EXPECT_FALSE(got->side->reason);
  EXPECT_EQ(got->side->luck, v->luck);
  EXPECT_EQ(got->side->dsr, v->report.numbers.dsr);
  // The luck record is the report's per-period ceiling, annualised.
  EXPECT_DOUBLE_EQ(v->luck->ceiling, *v->report.numbers.luck_ceiling * std::sqrt(252.0));
  EXPECT_EQ(v->luck->trials, 2u);
}

TEST_F(LabValidation, OnlyTheValidatedRunStandsForItsOwnParameterSet) {
  const std::string first = add(run_of(1, series(1, 80, 0.001), days(80)));
  add(run_of(1, series(9, 80, 0.001), days(80)));  // the same parameters again, other returns
  auto gathered = journal.gather(first, {});
  ASSERT_TRUE(gathered) << gathered.error().display();
  EXPECT_EQ(gathered->rows.size(), 1u);
  EXPECT_EQ(gathered->skipped, 0u);
  EXPECT_EQ(gathered->rows[0], gathered->returns.values);
  // Both are distinct trials on the same data, so both are own rows.
  EXPECT_EQ(gathered->trials, 2u);
  ASSERT_EQ(gathered->own_rows.size(), 2u);
  EXPECT_EQ(gathered->own_rows[1], series(9, 80, 0.001));
  EXPECT_EQ(gathered->own_missing, 0u);
}

TEST_F(LabValidation, AParameterSetOnOtherDatesIsLeftOutAndSaidSo) {
  add(run_of(1, series(1, 90, 0.001), days(90)));
  const std::string id = add(run_of(2, series(2, 90, 0.001), days(90)));
  add(run_of(3, series(3, 90, 0.001), days(90, 20000)));
  auto gathered = journal.gather(id, {});
  ASSERT_TRUE(gathered);
  EXPECT_EQ(gathered->rows.size(), 2u);
  EXPECT_EQ(gathered->target_index, 1u);
  EXPECT_EQ(gathered->skipped, 1u);
  ASSERT_EQ(gathered->row_params.size(), 2u);
  EXPECT_EQ(json::write(json::Value(gathered->row_params[0])), R"({"n":1})");

  auto v = journal.lab_validate_side(id, {}, std::nullopt);
  ASSERT_TRUE(v) << v.error().display();
  auto cohort = std::find_if(v->report.checks.begin(), v->report.checks.end(),
                             [](const auto& c) { return c.name == "Cohort windows"; });
  ASSERT_NE(cohort, v->report.checks.end());
  EXPECT_EQ(cohort->verdict, report::Verdict::Warn);
  EXPECT_EQ(cohort->value, 1.0);
  EXPECT_EQ(cohort->reason,
            "1 parameter set(s) of this strategy ran on other dates or data and were left out of the trial matrix; "
            "they still count as trials.");
  // An informational warn row is a warning of the verdict, never one of its failures.
  const chain::StoredVerdict kept = log_of(id).latest;
  EXPECT_FALSE(failed(kept, "Cohort windows"));
  EXPECT_NE(std::find(kept.warned.begin(), kept.warned.end(), "Cohort windows"), kept.warned.end());
  EXPECT_EQ(v->verdict.warns, v->verdict.warned.size());
  EXPECT_NE(std::find(v->verdict.warned.begin(), v->verdict.warned.end(), "Cohort windows"), v->verdict.warned.end());
  EXPECT_EQ(std::find(v->verdict.failed.begin(), v->verdict.failed.end(), "Cohort windows"), v->verdict.failed.end());
  EXPECT_EQ(v->trials, 3u);
}

// Parameter sets run on other data of the same dates never join the trial
// matrix, unless the ledgers hold that data to be the run's own; left out,
// they still count as trials.
TEST_F(LabValidation, OnlyRunsOnTheRunsOwnDataJoinTheTrialMatrix) {
  const std::string a = "sha256:" + std::string(64, 'a'), b = "sha256:" + std::string(64, 'b');
  auto on = [](std::string fingerprint, int params, std::uint64_t seed) {
    NewRun run = run_of(params, series(seed, 120, 0.001), days(120));
    run.data_fingerprint = std::move(fingerprint);
    return run;
  };
  add(on(a, 1, 1));
  add(on(a, 2, 2));
  const std::string id = add(on(a, 3, 3));
  for (int p = 4; p <= 6; ++p) add(on(b, p, static_cast<std::uint64_t>(p)));
  add(on(b, 2, 12));  // a set of the run's data, run later on the other data

  auto own = journal.gather(id, {});
  ASSERT_TRUE(own) << own.error().display();
  ASSERT_EQ(own->rows.size(), 3u);
  EXPECT_EQ(own->rows[1], series(2, 120, 0.001));
  EXPECT_EQ(own->target_index, 2u);
  EXPECT_EQ(own->skipped, 3u);
  EXPECT_EQ(own->trials, 7u);

  auto linked = journal.gather(id, {std::string(64, 'b')});
  ASSERT_TRUE(linked) << linked.error().display();
  EXPECT_EQ(linked->rows.size(), 6u);
  EXPECT_EQ(linked->rows[1], series(12, 120, 0.001));
  EXPECT_EQ(linked->skipped, 0u);

  auto v = journal.lab_validate_side(id, {}, std::nullopt);
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->rows, 3u);
  EXPECT_EQ(v->skipped, 3u);
  EXPECT_EQ(v->trials, 7u);
  EXPECT_EQ(v->grade.k, 7u);
  EXPECT_TRUE(has_check(*v, "Cohort windows"));
}

TEST_F(LabValidation, AReturnsFileChangedOutsideMakesTheRunNotRobust) {
  const std::string id = add(run_of(1, series(1, 150, 0.003), days(150)));
  const std::string other = add(run_of(2, series(2, 150, 0.003), days(150)));
  Returns replaced{series(7, 150, 0.003), days(150)};
  ASSERT_TRUE(replaced.write_parquet(journal.returns_folder() / (other + ".parquet")));

  auto v = journal.lab_validate_side(id, {}, std::nullopt);
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->skipped, 1u);
  EXPECT_TRUE(has_check(*v, "Journal integrity"));
  const chain::StoredVerdict stored = log_of(id).latest;
  EXPECT_TRUE(failed(stored, "Returns files"));
  EXPECT_TRUE(failed(stored, "Journal integrity"));
  ASSERT_TRUE(stored.graded);
  EXPECT_EQ(stored.graded->grade, graded::Grade::NotRobust);
  EXPECT_FALSE(v->verdict.robust);
}

// What the sandbox refused any run of the code fails the grade of every run
// of that code, and of no other code; the record is a link of the chain.
TEST_F(LabValidation, ARefusedStrategyFailsItsTripwireRowAndIsNeverRobust) {
  // Plainly the better of two sets: Robust while nothing was refused.
  const auto [best, other] = best_beside_other_code();
  lab::LabExtras looked;
  looked.sandbox_standing = 0;
  ASSERT_EQ(journal.lab_grade(best, looked)->grade, grade::Label::Robust);

  // The refusal was seen in a check run of the other set of the same code.
  const std::string first_id = journal.read_scan(false)->runs.front().entry.run_id;
  ASSERT_TRUE(journal.record_tripwire({first_id, "checks", {"used the network", "ran a process"}, {"socket.__new__"}}));
  EXPECT_FALSE(journal.record_tripwire({std::string(32, 'c'), "run", {"ran a process"}, {}}));

  EXPECT_EQ(journal.lab_grade(best, looked)->grade, grade::Label::NotRobust);
  auto v = journal.lab_validate_side(best, looked, std::nullopt);
  ASSERT_TRUE(v) << v.error().display();
  const auto row = std::find_if(v->report.checks.begin(), v->report.checks.end(),
                                [](const auto& c) { return c.name == "Sandbox tripwire"; });
  ASSERT_NE(row, v->report.checks.end());
  EXPECT_EQ(row->verdict, report::Verdict::Fail);
  EXPECT_EQ(row->reason,
            "The sandbox refused what this strategy tried in its look-ahead check runs (used the network; ran a "
            "process). A strategy that reaches past the data it is given cannot be Robust: remove those calls and run "
            "it again.");
  EXPECT_EQ(v->refusals.size(), 1u);
  EXPECT_EQ(v->verdict.label, "Not robust");
  EXPECT_TRUE(failed(log_of(best).latest, "Sandbox tripwire"));

  // Another code's run is not touched by it.
  auto clean = journal.lab_validate_side(other, looked, std::nullopt);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(has_check(*clean, "Sandbox tripwire"));
  EXPECT_TRUE(clean->refusals.empty());
  auto integrity = journal.verify();
  ASSERT_TRUE(integrity);
  EXPECT_TRUE(integrity->ok) << json::write(integrity->to_json());
}

// A look-ahead check that failed, seen by this validation or kept in the
// journal for a run of the same code on the same data, fails its row and
// makes the run not robust; another code, or the same code on other data,
// is judged afresh.
TEST_F(LabValidation, AFailedLookAheadCheckFailsItsRowAndIsNeverRobust) {
  const auto [best, other] = best_beside_other_code();
  lab::LabExtras looked;
  looked.sandbox_standing = 0;
  ASSERT_EQ(journal.lab_grade(best, looked)->grade, grade::Label::Robust);
  const std::string label = "Not robust \u00b7 past positions change when data is added";
  const std::string reason =
      "The future-change check failed on this code and data: past positions change when data is added. A run that "
      "looks ahead cannot be Robust: fix what the check names and run it again.";

  auto check_caught = [&](const lab::LabValidation& v) {
    const auto row = std::find_if(v.report.checks.begin(), v.report.checks.end(),
                                  [](const auto& c) { return c.name == "Look-ahead (future-change)"; });
    ASSERT_NE(row, v.report.checks.end());
    EXPECT_EQ(row->verdict, report::Verdict::Fail);
    EXPECT_EQ(row->reason, reason);
    EXPECT_EQ(v.verdict.label, "Not robust");
    EXPECT_EQ(v.verdict.failed, std::vector<std::string>{"Look-ahead (future-change)"});
    EXPECT_EQ(log_of(best).latest.graded->grade, graded::Grade::NotRobust);
  };
  // Seen by this validation alone.
  lab::LabExtras caught = looked;
  caught.look_ahead_failed = {{"future-change", label}};
  auto seen = journal.lab_validate_side(best, caught, std::nullopt);
  ASSERT_TRUE(seen) << seen.error().display();
  check_caught(*seen);

  // Kept for the other set of the same code: every later grade reads it, once.
  const std::string first_id = journal.read_scan(false)->runs.front().entry.run_id;
  ASSERT_TRUE(journal.record_look_ahead({first_id, "future-change", label}));
  ASSERT_TRUE(journal.record_look_ahead({first_id, "future-change", label}));
  EXPECT_EQ(journal.read_scan(false)->look_aheads.size(), 1u);
  EXPECT_FALSE(journal.record_look_ahead({std::string(32, 'c'), "future-change", label}));
  EXPECT_EQ(journal.lab_grade(best, looked)->grade, grade::Label::NotRobust);
  auto kept = journal.lab_validate_side(best, looked, std::nullopt);
  ASSERT_TRUE(kept) << kept.error().display();
  check_caught(*kept);
  // Seen again alongside the kept one, it is one row.
  auto both = journal.lab_validate_side(best, caught, std::nullopt);
  ASSERT_TRUE(both);
  EXPECT_EQ(std::count_if(both->report.checks.begin(), both->report.checks.end(),
                          [](const auto& c) { return c.name == "Look-ahead (future-change)"; }),
            1);

  NewRun other_data = run_of(4, series(4, 500, 0.004), days(500));
  other_data.data_fingerprint = "sha256:" + std::string(64, 'd');
  const std::string elsewhere = add(other_data);
  for (const std::string& id : {other, elsewhere}) {
    auto clean = journal.lab_validate_side(id, looked, std::nullopt);
    ASSERT_TRUE(clean);
    EXPECT_FALSE(has_check(*clean, "Look-ahead (future-change)")) << id;
  }
  auto integrity = journal.verify();
  ASSERT_TRUE(integrity);
  EXPECT_TRUE(integrity->ok) << json::write(integrity->to_json());
}

// The rows that judge the whole search say how many of the trials counted
// on the data they judged; trials the ledgers count on it beyond those (in
// another project, or on data tied to it) keep the run from Robust.
TEST_F(LabValidation, ASearchThatJudgedFewerTrialsThanAreCountedIsNotProvenYet) {
  add(run_of(1, series(1, 500, 0.001), days(500)));
  const std::string best = add(run_of(2, series(2, 500, 0.004), days(500)));
  struct Case {
    std::uint64_t ledger_trials;
    graded::Grade stored;
    std::vector<std::string> unmet;
    std::string said;
  };
  const Case cases[] = {
      {0, graded::Grade::Robust, {}, " It judged all 2 trials counted on this data."},
      {2, graded::Grade::Robust, {}, " It judged all 2 trials counted on this data."},
      {5,
       graded::Grade::NotProvenYet,
       {"c1-search"},
       " It judged 2 of the 5 trials counted on this data: 3 ran in another project folder or on another copy of the "
       "data file, which this journal does not hold, so this search cannot be Robust. Rerun those parameter sets in "
       "this project with the same code and data: a rerun counts no new trial, and the search is then judged whole."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ledger_trials);
    lab::LabExtras extras;
    extras.sandbox_standing = 0;
    extras.data_trials = c.ledger_trials;
    auto v = journal.lab_validate_side(best, extras, std::nullopt);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->grade.grade, grade::Label::Robust);
    EXPECT_EQ(v->search.judged, 2u);
    EXPECT_EQ(v->search.counted, std::max<std::uint64_t>(2, c.ledger_trials));
    EXPECT_EQ(v->search.elsewhere, v->search.counted - 2);
    const auto pbo = std::find_if(v->report.checks.begin(), v->report.checks.end(),
                                  [](const auto& r) { return r.name == "Overfitting (PBO)"; });
    ASSERT_NE(pbo, v->report.checks.end());
    EXPECT_TRUE(pbo->reason.ends_with(c.said)) << pbo->reason;
    const chain::StoredVerdict stored = log_of(best).latest;
    EXPECT_EQ(stored.graded->grade, c.stored);
    EXPECT_EQ(stored.unmet, c.unmet);
    if (!c.unmet.empty()) {
      EXPECT_EQ(v->verdict.label, "Not proven yet");
      ASSERT_TRUE(v->verdict.note);
      EXPECT_NE(v->verdict.note->find("Rerun those parameter sets in this project with the same code and data"),
                std::string::npos);
    }
  }
}

const report::Check* row_of(const lab::LabValidation& v, std::string_view name) {
  for (const auto& c : v.report.checks)
    if (c.name == name) return &c;
  return nullptr;
}

// The search is every distinct trial on the run's data, whatever its file or
// code: a comment edit that reran a set, the same code in a second file and
// another strategy all join the rows that judge it, each returns series once,
// and each trial whose returns are among them is judged. A trial that ran on
// other dates is counted, never judged. Parameter stability still compares
// only the run's own parameter sets.
TEST(LabSearch, TheWholeSearchOnTheDataJudgesEveryFileAndCode) {
  for (const bool other_dates : {false, true}) {
    SCOPED_TRACE(other_dates);
    testing::TempDir dir;
    fs::create_directories(dir / "project");
    Journal j(dir / "project", dir / "anchors");
    auto add = [&](const NewRun& run) {
      auto appended = j.append(run, std::nullopt);
      EXPECT_TRUE(appended) << appended.error().display();
      return appended ? appended->entry.run_id : std::string();
    };
    add(run_of(1, series(1, 500, 0.001), days(500)));
    const std::string best = add(run_of(2, series(2, 500, 0.004), days(500)));
    NewRun edited = run_of(2, series(2, 500, 0.004), days(500));
    edited.code += "# the same weights\n";
    add(edited);
    NewRun copy = run_of(1, series(1, 500, 0.001), days(500));
    copy.file = "second.py";
    add(copy);
    NewRun other = run_of(7, series(7, 500, 0.0005), days(500));
    other.code = "def weights(data): return -1\n";
    other.file = "other.py";
    other.structure_hash = "sha256:other";
    const std::string other_id = add(other);
    if (other_dates) add(run_of(3, series(3, 500, 0.001), days(500, 20000)));

    auto gathered = j.gather(best, {});
    ASSERT_TRUE(gathered) << gathered.error().display();
    EXPECT_EQ(gathered->rows.size(), 2u);
    const std::vector<std::vector<double>> search = {series(1, 500, 0.001), series(2, 500, 0.004),
                                                     series(7, 500, 0.0005)};
    EXPECT_EQ(gathered->search, search);
    EXPECT_EQ(gathered->search_index, 1u);
    EXPECT_EQ(gathered->search_judged + (other_dates ? 1 : 0), gathered->data_trials);

    lab::LabExtras extras;
    extras.sandbox_standing = 0;
    std::optional<double> first_pbo;
    for (const std::string& id : {best, other_id}) {
      auto v = j.lab_validate_side(id, extras, std::nullopt);
      ASSERT_TRUE(v) << v.error().display();
      EXPECT_EQ(v->search.judged, gathered->search_judged);
      EXPECT_EQ(v->search.counted, gathered->data_trials);
      EXPECT_EQ(v->search.elsewhere, 0u);
      // Every strategy of the search gets the same overfitting row.
      const report::Check* pbo = row_of(*v, "Overfitting (PBO)");
      ASSERT_NE(pbo, nullptr);
      ASSERT_TRUE(pbo->value);
      if (!first_pbo) first_pbo = pbo->value;
      EXPECT_EQ(pbo->value, first_pbo);
      const std::string said =
          other_dates
              ? " It judged " + std::to_string(v->search.judged) + " of the " + std::to_string(v->search.counted) +
                    " trials counted on this data: 1 ran here on other dates or their returns files no "
                    "longer match, so this search cannot be Robust."
              : " It judged all " + std::to_string(v->search.counted) + " trials counted on this data.";
      EXPECT_TRUE(pbo->reason.ends_with(said)) << pbo->reason;
      if (const report::Check* stability = row_of(*v, "Parameter stability")) {
        EXPECT_EQ(stability->reason.find(" It judged"), std::string::npos);
      }
    }
    const chain::StoredVerdict stored = j.read_scan(false)->verdict_logs.at(best).latest;
    ASSERT_TRUE(stored.graded);
    EXPECT_EQ(stored.graded->grade, other_dates ? graded::Grade::NotProvenYet : graded::Grade::Robust);
  }
}

// A search that overfits fails its PBO row whichever of its strategies is
// graded: each set earns in every other block of periods and loses in the
// blocks between, so the best in sample is the worst out of it.
TEST(LabSearch, AnOverfitSearchFailsPboForEveryStrategyInIt) {
  testing::TempDir dir;
  fs::create_directories(dir / "project");
  Journal j(dir / "project", dir / "anchors");
  auto flipping = [](int set) {
    std::vector<double> out = series(static_cast<std::uint64_t>(set), 320, 0.0);
    for (std::size_t t = 0; t < out.size(); ++t) out[t] += ((t / 20) % 2 == 0 ? 1 : -1) * 0.001 * set;
    return out;
  };
  std::string last_of_first, other;
  for (int set = 1; set <= 6; ++set) {
    auto appended = j.append(run_of(set, flipping(set), days(320)), std::nullopt);
    ASSERT_TRUE(appended);
    last_of_first = appended->entry.run_id;
  }
  NewRun second = run_of(7, flipping(7), days(320));
  second.code = "def weights(data): return -1\n";
  second.file = "other.py";
  second.structure_hash = "sha256:other";
  auto appended = j.append(second, std::nullopt);
  ASSERT_TRUE(appended);
  other = appended->entry.run_id;

  for (const std::string& id : {last_of_first, other}) {
    auto v = j.lab_validate_side(id, {}, std::nullopt);
    ASSERT_TRUE(v) << v.error().display();
    const report::Check* pbo = row_of(*v, "Overfitting (PBO)");
    ASSERT_NE(pbo, nullptr);
    ASSERT_TRUE(pbo->value);
    EXPECT_GE(*pbo->value, 0.5);
    EXPECT_EQ(v->verdict.label, "Not robust");
    EXPECT_NE(std::find(v->verdict.failed.begin(), v->verdict.failed.end(), "Overfitting (PBO)"),
              v->verdict.failed.end());
  }
}

TEST_F(LabValidation, TheLookAheadStandingCapsARobustGrade) {
  struct Case {
    std::uint8_t standing;
    bool dead_held;
    graded::Grade stored;
    std::vector<std::string> unmet;
  };
  const Case cases[] = {
      {0, false, graded::Grade::Robust, {}},
      {1, false, graded::Grade::NotProvenYet, {}},
      {2, false, graded::Grade::NotProvenYet, {"c1-sandbox"}},
      {3, false, graded::Grade::NotProvenYet, {"c1-sandbox"}},
      {0, true, graded::Grade::NotProvenYet, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    testing::TempDir dir;
    fs::create_directories(dir / "project");
    Journal j(dir / "project", dir / "anchors");
    // The validated set is plainly the better one, so the PBO row passes.
    NewRun a = run_of(1, series(1, 500, 0.001), days(500));
    NewRun b = run_of(2, series(2, 500, 0.004), days(500));
    if (c.dead_held) b.params.emplace_back("_lab_dead_held", PyJson::from(2));
    ASSERT_TRUE(j.append(a, std::nullopt));
    auto appended = j.append(b, std::nullopt);
    ASSERT_TRUE(appended);
    const std::string id = appended->entry.run_id;
    lab::LabExtras extras;
    extras.sandbox_standing = c.standing;
    auto grade = j.lab_grade(id, extras);
    ASSERT_TRUE(grade);
    ASSERT_EQ(grade->grade, grade::Label::Robust) << grade->dsr_f;
    auto v = j.lab_validate_side(id, extras, std::nullopt);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->grade.grade, grade::Label::Robust);
    EXPECT_EQ(v->data_holds.dead_held, c.dead_held ? 2u : 0u);
    auto scan = j.read_scan(false);
    const chain::StoredVerdict& stored = scan->verdict_logs.at(id).latest;
    ASSERT_TRUE(stored.graded);
    EXPECT_EQ(stored.graded->grade, c.stored);
    EXPECT_EQ(stored.unmet, c.unmet);
    EXPECT_EQ(stored.trials, 2u);
    EXPECT_EQ(v->verdict.robust, c.stored == graded::Grade::Robust);
    ++n;
  }
}

// One overfitting number decides the label and the failed names: the one the
// "Overfitting (PBO)" row shows. Cohorts of like series make the grade's own
// out-of-sample loss share and the row's PBO disagree; whichever way they do,
// the verdict never names a passing row, never grades Not robust with nothing
// named, and the grade alone (which gates the look-ahead checks) agrees with it.
TEST_F(LabValidation, ThePbosRowDecidesTheLabelAndTheFailedNames) {
  struct Case {
    int sets;
    double edge;
    std::size_t days;
  };
  const Case cases[] = {{2, 0.004, 500}, {6, 0.003, 400}, {8, 0.004, 300}, {12, 0.002, 500}, {24, 0.003, 260}};
  int disagreeing = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    testing::TempDir dir;
    fs::create_directories(dir / "project");
    Journal j(dir / "project", dir / "anchors");
    std::string id;
    for (int set = 1; set <= c.sets; ++set) {
      auto appended = j.append(run_of(set, series(static_cast<std::uint64_t>(set), c.days, c.edge), days(c.days)),
                               std::nullopt);
      ASSERT_TRUE(appended);
      id = appended->entry.run_id;
    }
    auto grade = j.lab_grade(id, {});
    ASSERT_TRUE(grade);
    auto v = j.lab_validate_side(id, {}, std::nullopt);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(grade->grade, v->grade.grade);
    const report::Check* pbo = nullptr;
    for (const auto& check : v->report.checks)
      if (check.name == "Overfitting (PBO)") pbo = &check;
    ASSERT_NE(pbo, nullptr);
    ASSERT_TRUE(pbo->value && v->grade.prob_oos_loss);
    if ((*pbo->value < 0.5) != (*v->grade.prob_oos_loss < 0.5)) ++disagreeing;
    if (pbo->verdict == report::Verdict::Fail) {
      EXPECT_EQ(v->grade.grade, grade::Label::NotRobust);
    }

    auto scan = j.read_scan(false);
    const chain::StoredVerdict& stored = scan->verdict_logs.at(id).latest;
    for (const auto& name : stored.failed)
      for (const auto& check : v->report.checks)
        if (check.name == name) {
          EXPECT_NE(check.verdict, report::Verdict::Pass) << name;
        }
    ASSERT_TRUE(stored.graded);
    if (stored.graded->grade == graded::Grade::NotRobust) {
      EXPECT_FALSE(stored.failed.empty());
    }
  }
  // The table holds cohorts where the two numbers point different ways.
  EXPECT_GT(disagreeing, 0);
}

TEST(LabVerdictCode, StandingAgainstEveryBase) {
  struct Case {
    int base;
    std::uint8_t standing;
    std::uint64_t dead;
    int code;
    bool note;
  };
  const Case cases[] = {
      {0, 0, 0, 0, false}, {0, 0, 1, 1, false}, {0, 1, 0, 1, false}, {0, 2, 0, 1, true},
      {0, 9, 5, 1, true},  {1, 0, 0, 1, false}, {1, 2, 0, 1, false}, {2, 0, 0, 2, false},
      {2, 2, 0, 2, false}, {2, 1, 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.base << " " << int(c.standing) << " " << c.dead);
    auto got = lab::verdict_code(c.base, c.standing, lab::DataHolds{c.dead, false});
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.unmet.empty(), !c.note);
  }
}

// The names a not-robust verdict adds: never a row whose verdict is pass,
// and the overfitting name from the PBO its row shows, not from the grade's
// out-of-sample loss share, which the rows do not show.
TEST(LabNotRobustFailures, NameOnlyWhatTheRowsShowFailing) {
  using report::Verdict;
  struct Row {
    std::string name;
    Verdict verdict;
    std::optional<double> value;
  };
  struct Case {
    double dsr;
    std::uint64_t k;
    std::optional<double> grade_pbo;
    std::vector<Row> rows;
    std::vector<std::string> want;
  };
  const double nan = std::nan("");
  const Row dsr_row{"Deflated Sharpe", Verdict::Fail, std::nullopt};
  const Row psr_fail{"Probabilistic Sharpe", Verdict::Warn, 0.9};
  const Row psr_pass{"Probabilistic Sharpe", Verdict::Pass, 0.97};
  auto pbo_row = [](double v) {
    return Row{"Overfitting (PBO)", v < 0.2 ? Verdict::Pass : v < 0.5 ? Verdict::Warn : Verdict::Fail, v};
  };
  const Case cases[] = {
      {0.795, 3, std::nullopt, {dsr_row}, {}},
      {0.7949, 3, std::nullopt, {dsr_row}, {"Deflated Sharpe"}},
      {nan, 3, std::nullopt, {dsr_row}, {"Deflated Sharpe"}},
      {0.1, 3, std::nullopt, {psr_fail}, {"Deflated Sharpe"}},
      {0.1, 1, std::nullopt, {psr_fail}, {"Probabilistic Sharpe"}},
      {0.1, 1, std::nullopt, {psr_pass}, {"Deflated Sharpe"}},
      {0.1, 1, std::nullopt, {dsr_row, psr_fail}, {"Deflated Sharpe"}},
      {0.1, 1, std::nullopt, {}, {"Deflated Sharpe"}},
      {0.9, 3, 0.2, {pbo_row(0.5)}, {"Overfitting (PBO)"}},
      {0.9, 3, 0.7, {pbo_row(0.4999)}, {}},
      {0.9, 3, 0.7, {pbo_row(0.16)}, {}},
      {0.9, 3, 0.7, {}, {}},
      {0.5, 3, 0.1, {dsr_row, pbo_row(0.7)}, {"Deflated Sharpe", "Overfitting (PBO)"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    grade::Grade g{};
    g.dsr_f = c.dsr;
    g.k = c.k;
    g.prob_oos_loss = c.grade_pbo;
    report::ValidationReport r;
    for (const Row& row : c.rows) r.checks.push_back({row.name, row.verdict, "", row.value});
    EXPECT_EQ(lab::not_robust_failures(g, r), c.want);
  }
}

TEST(LabAlignBenchmark, LinesUpByDateOrSaysWhyNot) {
  auto labels_of = [](TimestampIndex index) { return Returns{std::vector<double>(index.values.size()), index}.labels(); };
  const auto run = labels_of(days(3));
  auto extras_with = [](std::vector<double> values, std::vector<std::int64_t> day_numbers) {
    TimestampIndex index;
    for (auto d : day_numbers) index.values.push_back(d * kDay);
    lab::LabExtras extras;
    extras.benchmark = Returns{std::move(values), std::move(index)};
    return extras;
  };
  auto same = lab::align_benchmark(run, extras_with({1, 2, 3, 4}, {19000, 19001, 19002, 19003}));
  EXPECT_EQ(std::get<std::vector<double>>(same), (std::vector<double>{1, 2, 3}));
  auto shuffled = lab::align_benchmark(run, extras_with({3, 1, 2}, {19002, 19000, 19001}));
  EXPECT_EQ(std::get<std::vector<double>>(shuffled), (std::vector<double>{1, 2, 3}));
  auto twice = lab::align_benchmark(run, extras_with({1, 2, 3, 4}, {19000, 19001, 19001, 19002}));
  EXPECT_EQ(std::get<std::string>(twice),
            "The benchmark has the same date twice, so it cannot be lined up with this run.");
  auto gap = lab::align_benchmark(run, extras_with({1, 3}, {19000, 19002}));
  EXPECT_EQ(std::get<std::string>(gap),
            "The benchmark does not cover every date of this run, so it cannot be lined up with it.");
  TimestampIndex zoned = days(3);
  zoned.tz = "UTC";
  lab::LabExtras other_zone;
  other_zone.benchmark = Returns{{1, 2, 3}, zoned};
  EXPECT_TRUE(std::holds_alternative<std::string>(lab::align_benchmark(run, other_zone)));
}

TEST_F(LabValidation, TheBeatsBenchmarkRowSaysWhyThereIsNoBenchmark) {
  const std::string id = add(run_of(1, series(1, 300, 0.002), days(300)));
  auto reason_of = [&](const lab::LabExtras& extras) -> std::string {
    auto v = journal.lab_validate_side(id, extras, std::nullopt);
    EXPECT_TRUE(v) << v.error().display();
    for (const auto& nr : v->not_run)
      if (nr.check == "Beats benchmark") return nr.reason;
    return "(ran)";
  };
  lab::LabExtras noted;
  noted.benchmark_note = "The data file has changed since this run.";
  EXPECT_EQ(reason_of(noted), "The data file has changed since this run.");
  lab::LabExtras misaligned;
  misaligned.benchmark = Returns{{0.0, 0.01}, days(2, 30000)};
  misaligned.benchmark_note = "ignored while a benchmark is given";
  EXPECT_EQ(reason_of(misaligned),
            "The benchmark does not cover every date of this run, so it cannot be lined up with it.");
  const std::string own = reason_of({});
  EXPECT_NE(own, "(ran)");
  EXPECT_NE(own, "The data file has changed since this run.");
  lab::LabExtras lined;
  lined.benchmark = Returns{series(5, 300, 0.0), days(300)};
  EXPECT_EQ(reason_of(lined), "(ran)");
}

TEST_F(LabValidation, GradingAloneWritesNothingAndAgreesWithTheValidation) {
  add(run_of(2, series(2, 250, 0.002), days(250)));
  const std::string id = add(run_of(1, series(1, 250, 0.002), days(250)));
  const std::string before = testing::read_file(journal.file());
  auto grade = journal.lab_grade(id, {});
  ASSERT_TRUE(grade);
  EXPECT_EQ(testing::read_file(journal.file()), before);
  auto v = journal.lab_validate_side(id, {}, std::nullopt);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->grade.dsr_f, grade->dsr_f);
  EXPECT_EQ(v->grade.k, 2u);
  // The report's deflated Sharpe is the grade's.
  EXPECT_EQ(v->report.numbers.dsr, grade->dsr_f);
  EXPECT_FALSE(v->gates.empty());
}

// The report is computed on the run's own series at its periods per year:
// its Sharpe ratio and growth match numpy's on the same values.
TEST_F(LabValidation, ReportNumbersMatchNumpyOnTheRunsReturns) {
  const std::vector<double> values = series(4, 260, 0.0015);
  const std::string id = add(run_of(1, values, days(260)));
  auto v = journal.lab_validate_side(id, {}, std::nullopt);
  ASSERT_TRUE(v);
  std::string list;
  for (double x : values) list += (list.empty() ? "" : ",") + pyjson::py_float_repr(x);
  const std::string code = "import numpy as np; r=np.array([" + list +
                           "]); print(repr(float(r.mean()/r.std(ddof=1)*np.sqrt(252))), repr(float(np.prod(1+r)**(252/len(r))-1)))";
  const fs::path script = tmp / "ref.py";
  testing::write_file(script, code + "\n");
  FILE* pipe = ::popen((std::string(QV_RUNTIME_PYTHON) + " -B " + script.string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  double sharpe = 0, cagr = 0;
  ASSERT_EQ(std::fscanf(pipe, "%lf %lf", &sharpe, &cagr), 2);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_NEAR(v->report.numbers.sharpe, sharpe, 1e-12 * std::abs(sharpe));
  EXPECT_NEAR(v->report.numbers.cagr, cagr, 1e-9);
  EXPECT_EQ(v->report.numbers.n_obs, 260u);
}

}  // namespace
}  // namespace qv
