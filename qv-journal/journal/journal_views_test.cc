// The journal's views over real journals: pages of runs, the summary, runs
// and returns by id, fingerprints, the strategies view, and their answer
// forms.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_wire.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-json/pyjson_writer.h"
#include "qv-json/writer.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using pyjson::PyJson;

NewRun sample_run(int n, std::string file = "strategy.py", std::vector<double> returns = {0.01, -0.02, 0.03}) {
  NewRun run;
  run.ts = 1700000000.5 + n;
  run.params = {{"n", PyJson::from(n)}};
  run.code = "def weights(data): return 1\n";
  run.file = std::move(file);
  run.structure_hash = "sha256:structure";
  run.periods_per_year = 252;
  run.data_fingerprint = n % 2 == 0 ? std::optional<std::string>("fp" + std::to_string(n / 4)) : std::nullopt;
  run.returns.values = std::move(returns);
  run.returns.index = RangeIndex{0, 1};
  return run;
}

chain::StoredVerdict graded_verdict(const std::string& run_id, graded::Grade grade, std::uint64_t trials,
                                    std::vector<std::string> failed = {}) {
  chain::StoredVerdict v;
  v.run_id = run_id;
  v.failed = std::move(failed);
  v.checks = 9;
  v.trials = trials;
  v.covered = true;
  v.graded = graded::Graded{grade, std::nullopt};
  return v;
}

// A verdict line committed the way the lab validation commits it.
std::string commit_verdict(const Journal& journal, const chain::StoredVerdict& v) {
  auto held = journal.lock(true);
  auto scan = journal.scan(false);
  auto line = scan->build_line(chain::verdict_members(v, 1700000900.0), {});
  EXPECT_TRUE(journal.commit(*scan, line->first, line->second, scan->counted_trials(), scan->runs.size()));
  return chain::sha(line->second);
}

std::string plain_line(int n, const std::string& file, double ts) {
  JournalEntry e;
  e.run_id = sys::hex(chain::sha("plain" + std::to_string(n))).substr(0, 32);
  e.ts = ts;
  e.file = file;
  e.code_hash = chain::sha("code");
  e.structure_hash = "sha256:s";
  e.params = {{"n", PyJson::from(n)}};
  e.periods_per_year = 252;
  e.n_obs = 3;
  e.metrics = {{"total_return", 0.1}, {"sharpe", 1.0}};
  return pyjson::dumps_with(PyJson::object(e.to_items()), ",", ":") + "\n";
}

std::vector<std::uint64_t> run_nos(const JournalPage& page) {
  std::vector<std::uint64_t> out;
  for (const auto& row : page.rows) out.push_back(row.run_no);
  return out;
}

class JournalViews : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp / "project"); }

  std::string append(const Journal& j, NewRun run) {
    auto appended = j.append(run, std::nullopt);
    EXPECT_TRUE(appended) << appended.error().display();
    return appended ? appended->entry.run_id : "";
  }

  testing::TempDir tmp;
  Journal journal{tmp / "project", tmp / "anchors"};
  Journal unanchored{tmp / "project"};
};

TEST_F(JournalViews, PagesAreNewestFirst) {
  for (int n = 1; n <= 3; ++n) append(journal, sample_run(n));
  struct Case {
    std::uint64_t offset, limit;
    std::vector<std::uint64_t> rows;
  };
  const std::vector<Case> cases = {
      {0, 2, {3, 2}}, {1, 5, {2, 1}}, {2, 1, {1}}, {3, 1, {}}, {9, 1, {}}, {0, 0, {}}, {0, 5000, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    auto page = journal.list(c.offset, c.limit);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(run_nos(*page), c.rows) << c.offset << " " << c.limit;
    EXPECT_EQ(page->total, 3u);
    EXPECT_EQ(page->offset, c.offset);
  }
  const auto first = journal.list(0, 1)->rows.at(0);
  EXPECT_EQ(first.seq, 3u);
  EXPECT_EQ(first.verdict, "Not validated");
  EXPECT_FALSE(first.imported);
  EXPECT_EQ(first.entry.params, (pyjson::Object{{"n", PyJson::from(3)}}));

  // A missing journal is an empty one.
  auto none = Journal(tmp / "nowhere").list(0, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->total, 0u);
}

TEST_F(JournalViews, APageHoldsAtMostAThousandRows) {
  fs::create_directories(unanchored.folder());
  std::string text;
  for (int n = 1; n <= 1001; ++n) text += plain_line(n, "p" + std::to_string(n % 3) + ".py", 1700000000 + n);
  testing::write_file(unanchored.file(), text);
  auto page = unanchored.list(0, 5000);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows.size(), 1000u);
  EXPECT_EQ(page->rows.front().run_no, 1001u);
  EXPECT_EQ(page->rows.back().run_no, 2u);
  EXPECT_FALSE(page->rows.front().seq);  // lines without chain fields

  const std::string key = strategies::file_key("p1.py");
  auto by_key = unanchored.list_by_key(key, 0, 5000);
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->total, 334u);
  EXPECT_EQ(by_key->rows.front().run_no, 1000u);
  EXPECT_EQ(by_key->rows.back().run_no, 1u);
  EXPECT_TRUE(unanchored.list_by_key(key, 334, 10)->rows.empty());
  EXPECT_EQ(unanchored.list_by_key(key, 334, 10)->total, 334u);
  EXPECT_EQ(run_nos(*unanchored.list_by_key(key, 1, 2)), (std::vector<std::uint64_t>{997, 994}));
  EXPECT_EQ(unanchored.list_by_key(key.substr(0, 31), 0, 10)->total, 0u);
  EXPECT_EQ(unanchored.list_by_key(std::nullopt, 0, 3)->total, 1001u);
}

TEST_F(JournalViews, SummaryCountsTrialsVerdictsAndImports) {
  auto empty = journal.summary();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total, 0u);
  EXPECT_FALSE(empty->latest_run);
  EXPECT_FALSE(empty->latest_verdict);
  EXPECT_TRUE(empty->integrity.ok);

  const std::string a = append(journal, sample_run(1));
  NewRun again = sample_run(1);
  append(journal, again);  // the same trial
  const std::string c = append(journal, sample_run(3));
  journal.trial_floor = 7;
  auto s = journal.summary();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total, 3u);
  EXPECT_EQ(s->trials_in_journal, 2u);
  EXPECT_EQ(s->trials_counted, 7u);
  EXPECT_EQ(s->trials_missing, 0u);
  EXPECT_EQ(s->latest_run->entry.run_id, c);
  EXPECT_EQ(s->latest_run->duplicate_of, std::nullopt);
  EXPECT_FALSE(s->latest_verdict);
  EXPECT_EQ(s->imported_runs, 0u);
  EXPECT_EQ(journal.list(0, 3)->rows.at(1).duplicate_of, a);

  commit_verdict(journal, graded_verdict(a, graded::Grade::NotRobust, 7, {"Walk-forward"}));
  s = journal.summary();
  ASSERT_TRUE(s->latest_verdict);
  EXPECT_EQ(s->latest_verdict->run_id, a);
  EXPECT_EQ(s->latest_verdict->label, "Not robust");
  EXPECT_EQ(s->latest_verdict->times_validated, 1u);

  // A changed returns file shows in the summary's report.
  fs::remove(journal.returns_folder() / (c + ".parquet"));
  s = journal.summary();
  EXPECT_FALSE(s->integrity.ok);
  ASSERT_EQ(s->integrity.problems.size(), 1u);
  EXPECT_EQ(s->integrity.problems[0].kind, chain::ProblemKind::ReturnsChanged);

  // The same journal seen with an anchors folder that has no anchor for it.
  const Journal elsewhere{tmp / "project", tmp / "other-anchors"};
  fs::create_directories(tmp / "other-anchors");
  auto imported = elsewhere.summary();
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->imported_runs, 3u);
  EXPECT_TRUE(imported->latest_run->imported);
  EXPECT_EQ(imported->latest_verdict->note, std::string(chain::kImportedNote));
  EXPECT_EQ(unanchored.summary()->imported_runs, 0u);
}

TEST_F(JournalViews, RunsAndReturnsById) {
  const std::string a = append(journal, sample_run(1));
  const std::string b = append(journal, sample_run(2, "other.py", {0.5, 0.25}));
  append(journal, sample_run(4));
  auto got = journal.get(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->file, "other.py");
  auto missing = journal.get("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no run with id \"nope\" in the journal");
  auto all = journal.entries();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(find_entry(*all, a), &(*all)[0]);
  EXPECT_EQ(find_entry(*all, "x"), nullptr);
  EXPECT_EQ(journal.data_fingerprints(), (std::vector<std::string>{"fp0", "fp1"}));

  auto returns = journal.returns(b);
  ASSERT_TRUE(returns) << returns.error().display();
  EXPECT_EQ(returns->values, (std::vector<double>{0.5, 0.25}));
  for (const std::string& bad : std::vector<std::string>{"a/b", "a.b", "", std::string(65, 'a'), "../x"}) {
    auto refused = Journal(tmp / "nowhere").returns(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().variant(), JournalError::Variant::Invalid) << bad;
    EXPECT_EQ(refused.error().display(), "not a run id: " + std::string("\"") + bad + "\"") << bad;
  }
  auto absent = journal.returns(std::string(64, 'Z'));
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().variant(), JournalError::Variant::Invalid);

  // Strict reading: invalid UTF-8 is an error for entries, a problem elsewhere.
  testing::write_file(journal.file(), testing::read_file(journal.file()) + "\xff\n");
  EXPECT_FALSE(journal.entries());
  EXPECT_FALSE(journal.get(a));
  EXPECT_TRUE(journal.list(0, 1));
}

TEST(JournalWire, AnswerFormsInTheirOrder) {
  chain::RunView view;
  view.run_no = 2;
  view.trial_no = 1;
  view.duplicate_of = "abc";
  view.verdict = "Not validated";
  view.entry.run_id = "r";
  view.entry.ts = 1.5;
  view.entry.file = "s.py";
  view.entry.code_hash = "c";
  view.entry.structure_hash = "h";
  view.entry.params = {{"big", PyJson::integer_text("123456789012345678901234567890")}, {"x", PyJson::number(NAN)}};
  view.entry.periods_per_year = 252;
  view.entry.n_obs = 3;
  view.entry.metrics = {{"total_return", 0.25}, {"sharpe", INFINITY}};
  const std::string entry_text =
      "\"run_id\":\"r\",\"ts\":1.5,\"file\":\"s.py\",\"code_hash\":\"c\",\"structure_hash\":\"h\","
      "\"params\":{\"big\":\"123456789012345678901234567890\",\"x\":null},\"data_fingerprint\":null,"
      "\"periods_per_year\":252.0,\"n_obs\":3,\"metrics\":{\"total_return\":0.25,\"sharpe\":null}";
  EXPECT_EQ(json::write(wire::to_json(view)),
            "{\"run_no\":2,\"trial_no\":1,\"duplicate_of\":\"abc\",\"seq\":null,\"by\":null,\"verdict\":\"Not "
            "validated\"," + entry_text + "}");
  view.imported = true;
  view.seq = 4;
  view.by = "agent";
  EXPECT_EQ(json::write(wire::to_json(view)),
            "{\"run_no\":2,\"trial_no\":1,\"duplicate_of\":\"abc\",\"seq\":4,\"by\":\"agent\",\"verdict\":\"Not "
            "validated\",\"imported\":true," + entry_text + "}");

  chain::RunVerdict v;
  v.run_id = "r";
  v.label = "Not robust";
  v.fails = 1;
  v.checks = 9;
  v.failed = {"Walk-forward"};
  v.warns = 1;
  v.warned = {"Overfitting (PBO)"};
  v.text = "t";
  v.times_validated = 2;
  EXPECT_EQ(json::write(wire::to_json(v)),
            "{\"run_id\":\"r\",\"validated\":false,\"robust\":false,\"label\":\"Not robust\",\"fails\":1,"
            "\"checks\":9,\"failed\":[\"Walk-forward\"],\"warns\":1,\"warned\":[\"Overfitting (PBO)\"],"
            "\"text\":\"t\",\"times_validated\":2,\"note\":null}");

  StrategyRow row;
  row.key = "k";
  row.file = "f";
  row.runs = 2;
  row.trials = 1;
  row.latest_ts = -INFINITY;
  EXPECT_EQ(json::write(wire::to_json(row)),
            "{\"key\":\"k\",\"file\":\"f\",\"runs\":2,\"trials\":1,\"robust_runs\":0,\"best_robust\":null,"
            "\"best_any\":null,\"latest_ts\":null}");
  row.best_robust = BestRobust{"r", 1, "Robust", NAN, 0.5, std::nullopt, ExtraReason::BadLine, "c", {}, false};
  row.best_any = BestAny{"r", 1, std::nullopt};
  row.latest_ts = 2.5;
  EXPECT_EQ(json::write(wire::to_json(row)),
            "{\"key\":\"k\",\"file\":\"f\",\"runs\":2,\"trials\":1,\"robust_runs\":0,\"best_robust\":{\"run_id\":"
            "\"r\",\"run_no\":1,\"label\":\"Robust\",\"sharpe\":null,\"max_drawdown\":0.5,\"dsr\":null,"
            "\"extra_reason\":\"bad_line\",\"code_hash\":\"c\",\"code_changed\":null,\"file_present\":false},"
            "\"best_any\":{\"run_id\":\"r\",\"run_no\":1,\"sharpe\":null},\"latest_ts\":2.5}");
  EXPECT_EQ(json::write(wire::to_json(strategies::More{1, 3})), "{\"strategies\":1,\"runs\":3}");
  EXPECT_EQ(json::write(wire::to_json(strategies::Counts{1, 2, 3})),
            "{\"robust\":1,\"not_robust\":2,\"not_validated\":3}");

  chain::Summary s;
  s.total = 1;
  EXPECT_EQ(json::write(wire::to_json(s)),
            "{\"total\":1,\"trials_counted\":0,\"trials_in_journal\":0,\"trials_missing\":0,\"latest_run\":null,"
            "\"latest_verdict\":null,\"imported_runs\":0,\"integrity\":{\"ok\":true,\"records\":0,\"torn_lines\":0,"
            "\"problems\":[],\"message\":null}}");
}

TEST(StrategyHelpers, KeysNamesAndDrawdowns) {
  EXPECT_EQ(strategies::file_key("strategy.py"), chain::sha("strategy.py").substr(7, 32));
  EXPECT_EQ(strategies::shown_file(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(strategies::shown_file(std::string(600, 'a')), std::string(509, 'a') + "\u2026");
  // A two-byte character across the cut is left out whole.
  const std::string accented = std::string(508, 'a') + "\xc3\xa9" + std::string(90, 'b');
  EXPECT_EQ(strategies::shown_file(accented), std::string(508, 'a') + "\u2026");
  struct Case {
    std::vector<double> returns;
    std::optional<double> drawdown;
  };
  const std::vector<Case> cases = {
      {{}, 0.0},
      {{0.1, 0.2}, 0.0},
      {{0.1, -0.5, 0.2}, 0.5},
      {{-0.5, -0.5, 1.0}, 0.75},
      {{-2.0}, 2.0},
      {{0.1, NAN}, std::nullopt},
      {{INFINITY}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = strategies::max_drawdown(c.returns);
    ASSERT_EQ(d.has_value(), c.drawdown.has_value());
    if (d) {
      EXPECT_NEAR(*d, *c.drawdown, 1e-15);
    }
  }
}

TEST_F(JournalViews, StrategiesByFile) {
  auto empty = unanchored.strategies(std::nullopt);
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->runs, 0u);
  EXPECT_EQ(empty->more.strategies, 0u);
  EXPECT_EQ(empty->counts.robust + empty->counts.not_robust + empty->counts.not_validated, 0u);

  // a.py: two robust runs of one Sharpe ratio and a duplicate; b.py: not robust;
  // c.py: not proven yet only; d.py: no verdicts.
  const std::string a1 = append(unanchored, sample_run(1, "a.py", {0.01, 0.02, 0.01}));
  const std::string a2 = append(unanchored, sample_run(2, "a.py", {0.01, 0.02, 0.01}));
  append(unanchored, sample_run(2, "a.py", {0.01, 0.02, 0.01}));
  const std::string b1 = append(unanchored, sample_run(4, "b.py", {0.1, -0.5, 0.2}));
  const std::string c1 = append(unanchored, sample_run(5, "c.py"));
  append(unanchored, sample_run(6, "d.py"));
  const fs::path side_folder = tmp / "journal-extra";
  for (const auto& id : {a1, a2}) commit_verdict(unanchored, graded_verdict(id, graded::Grade::Robust, 5));
  commit_verdict(unanchored, graded_verdict(b1, graded::Grade::Robust, 5));
  commit_verdict(unanchored, graded_verdict(b1, graded::Grade::NotRobust, 5, {"Walk-forward"}));
  commit_verdict(unanchored, graded_verdict(c1, graded::Grade::NotProvenYet, 5));

  auto view = unanchored.strategies(side_folder);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_TRUE(view->integrity.ok);
  EXPECT_EQ(view->runs, 6u);
  EXPECT_EQ(view->trials_in_journal, 5u);
  EXPECT_EQ(view->trials_counted, 5u);
  EXPECT_EQ(view->stale_robust_runs, 0u);
  ASSERT_EQ(view->rows.size(), 4u);
  const StrategyRow& a = view->rows[0];
  EXPECT_EQ(a.file, "a.py");
  EXPECT_EQ(a.key, strategies::file_key("a.py"));
  EXPECT_EQ(a.runs, 3u);
  EXPECT_EQ(a.trials, 2u);
  EXPECT_EQ(a.robust_runs, 2u);
  ASSERT_TRUE(a.best_robust);
  EXPECT_EQ(a.best_robust->run_id, a2);  // equal Sharpe ratios: the later run
  EXPECT_EQ(a.best_robust->label, "Robust");
  EXPECT_EQ(a.best_robust->max_drawdown, 0.0);
  EXPECT_EQ(a.best_robust->extra_reason, ExtraReason::Missing);
  EXPECT_FALSE(a.best_robust->dsr);
  EXPECT_EQ(a.best_any->run_no, 3u);
  EXPECT_EQ(a.latest_ts, 1700000002.5);
  // The rest have no robust run: latest first.
  EXPECT_EQ(view->rows[1].file, "d.py");
  EXPECT_EQ(view->rows[2].file, "c.py");
  EXPECT_EQ(view->rows[3].file, "b.py");
  EXPECT_FALSE(view->rows[3].best_robust);
  EXPECT_EQ(view->counts.robust, 1u);
  EXPECT_EQ(view->counts.not_robust, 1u);
  EXPECT_EQ(view->counts.not_validated, 2u);

  // New trials make a robust verdict stale.
  append(unanchored, sample_run(7, "e.py"));
  append(unanchored, sample_run(8, "e.py"));
  view = unanchored.strategies(side_folder);
  EXPECT_EQ(view->stale_robust_runs, 2u);
  EXPECT_EQ(view->counts.robust, 0u);

  // A journal edited outside hides every robust run.
  unanchored.trial_floor = 0;
  std::string text = testing::read_file(unanchored.file());
  text.replace(text.find("d.py"), 4, "D.py");
  testing::write_file(unanchored.file(), text);
  view = unanchored.strategies(side_folder);
  EXPECT_FALSE(view->integrity.ok);
  for (const auto& row : view->rows) {
    EXPECT_FALSE(row.best_robust) << row.file;
    EXPECT_EQ(row.robust_runs, 0u) << row.file;
  }
}

TEST_F(JournalViews, StrategiesKeepTheFirstThousandFiles) {
  fs::create_directories(unanchored.folder());
  std::string text;
  const std::string long_path = std::string(600, 'x') + ".py";
  text += plain_line(0, long_path, 1000);
  text += plain_line(1, "oldest.py", 1);
  text += plain_line(2, "oldest.py", 2);
  for (int n = 3; n <= 1001; ++n) text += plain_line(n, "s" + std::to_string(n) + ".py", 5000 + n);
  testing::write_file(unanchored.file(), text);
  auto view = unanchored.strategies(std::nullopt);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_EQ(view->rows.size(), 1000u);
  EXPECT_EQ(view->more.strategies, 1u);
  EXPECT_EQ(view->more.runs, 2u);  // the oldest file's two runs
  EXPECT_EQ(view->rows.back().file, std::string(509, 'x') + "\u2026");
  EXPECT_EQ(view->rows.back().key, strategies::file_key(long_path));
  EXPECT_EQ(view->counts.not_validated, 1001u);
}

TEST_F(JournalViews, ABestRobustRunWithoutFiniteNumbersShowsNulls) {
  // A run line without chain fields and its own returns file with a NaN.
  fs::create_directories(unanchored.returns_folder());
  JournalEntry e;
  e.run_id = std::string(32, 'e');
  e.ts = 1700000000;
  e.file = "nan.py";
  e.code_hash = chain::sha("code");
  e.structure_hash = "sha256:s";
  e.periods_per_year = 252;
  e.n_obs = 2;
  e.metrics = {{"total_return", NAN}, {"sharpe", NAN}};
  testing::write_file(unanchored.file(), pyjson::dumps_with(PyJson::object(e.to_items()), ",", ":") + "\n");
  Returns r;
  r.values = {0.1, NAN};
  r.index = RangeIndex{0, 1};
  ASSERT_TRUE(r.write_parquet(unanchored.returns_folder() / (e.run_id + ".parquet")));
  commit_verdict(unanchored, graded_verdict(e.run_id, graded::Grade::Robust, 1));
  auto view = unanchored.strategies(std::nullopt);
  ASSERT_TRUE(view) << view.error().display();
  ASSERT_EQ(view->rows.size(), 1u);
  ASSERT_TRUE(view->rows[0].best_robust);
  EXPECT_FALSE(view->rows[0].best_robust->sharpe);
  EXPECT_FALSE(view->rows[0].best_robust->max_drawdown);
  EXPECT_FALSE(view->rows[0].best_any);
  EXPECT_EQ(json::write(wire::to_json(view->rows[0])).find("\"sharpe\":null,\"max_drawdown\":null") != std::string::npos,
            true);
}

}  // namespace
}  // namespace qv
