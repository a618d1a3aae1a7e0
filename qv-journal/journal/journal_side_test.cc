// The side file on disk: its name, appending under its caps, reading it with
// the scan, and the verdict read that withholds side numbers when a returns
// file changed; the returns checks and whether a run can be checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using chain::ProblemKind;
using pyjson::PyJson;

struct Committed {
  std::uint64_t seq = 0;
  std::string hash;
};

// A graded verdict line committed the way a lab validation commits it.
Committed commit_verdict(const Journal& journal, const chain::StoredVerdict& v) {
  auto held = journal.lock(true);
  EXPECT_TRUE(held);
  auto scan = journal.scan(false);
  EXPECT_TRUE(scan);
  auto line = scan->build_line(chain::verdict_members(v, 1700000200.0), {});
  EXPECT_TRUE(line);
  auto done = journal.commit(*scan, line->first, line->second, scan->counted_trials(), scan->runs.size());
  EXPECT_TRUE(done);
  return {line->first, chain::sha(line->second)};
}

class JournalSide : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "project");
    for (int n = 1; n <= 2; ++n) {
      auto appended = journal.append(testing::strategy_run(n), std::nullopt);
      ASSERT_TRUE(appended) << appended.error().display();
      run_ids.push_back(appended->entry.run_id);
    }
    verdict.run_id = run_ids[0];
    verdict.checks = 9;
    verdict.trials = 2;
    verdict.covered = true;
    verdict.graded = graded::Graded{graded::Grade::Robust, 0.4};
    line = commit_verdict(journal, verdict);
  }

  SideRequest request(std::optional<double> dsr, std::optional<lab::Luck> luck) const {
    return SideRequest{dsr, side_folder, std::move(luck)};
  }

  testing::TempDir tmp;
  Journal journal{tmp / "project", tmp / "anchors"};
  fs::path side_folder = tmp / "home" / "journal-extra";
  std::vector<std::string> run_ids;
  chain::StoredVerdict verdict;
  Committed line;
  const lab::Luck luck{1.1, 2, "measured"};
};

TEST_F(JournalSide, OneJournalOneSideFileHoweverItIsReached) {
  fs::create_directory_symlink(tmp / "project", tmp / "link");
  const fs::path name = journal.extra_path(side_folder);
  EXPECT_EQ(Journal(tmp / "link").extra_path(side_folder), name);
  EXPECT_EQ(Journal(tmp / "link" / "").extra_path(side_folder), name);
  EXPECT_EQ(name.parent_path(), side_folder);
  const std::string key = (fs::canonical(tmp / "project") / ".quorvel" / "journal" / "journal.jsonl").string();
  EXPECT_EQ(name.filename().string(),
            chain::sha(side_folder.string() + std::string(1, '\0') + key).substr(7) + ".extra");
  fs::create_directories(tmp / "other");
  EXPECT_NE(Journal(tmp / "other").extra_path(side_folder), name);
  EXPECT_NE(journal.extra_path(tmp / "elsewhere").filename(), name.filename());
}

TEST_F(JournalSide, ARecordWrittenAfterItsLineIsShown) {
  journal.write_side(request(0.97, luck), run_ids[0], line.seq, line.hash, verdict.trials);
  const fs::path file = journal.extra_path(side_folder);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(side_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_EQ(testing::read_file(file), extra::side_line(run_ids[0], line.seq, line.hash, 0.97, luck));

  auto read = journal.get_verdict_side(run_ids[0], side_folder);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->verdict.label, "Robust");
  EXPECT_EQ(read->side, (extra::Side{0.97, luck, std::nullopt}));

  // Without the folder the same verdict has no record; another run has no verdict.
  EXPECT_EQ(journal.get_verdict_side(run_ids[0], std::nullopt)->side, (extra::Side{{}, {}, ExtraReason::Missing}));
  EXPECT_FALSE(journal.get_verdict_side(run_ids[1], side_folder)->side);
  auto unknown = journal.get_verdict_side(std::string(32, 'f'), side_folder);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "no run with id \"" + std::string(32, 'f') + "\" in the journal");
}

TEST_F(JournalSide, NothingToKeepWritesNothing) {
  struct Case {
    const char* name;
    SideRequest request;
  };
  const std::vector<Case> cases = {
      {"no dsr and no luck", request(std::nullopt, std::nullopt)},
      {"no folder", SideRequest{0.97, std::nullopt, luck}},
      {"luck of other trials and no dsr", request(std::nullopt, lab::Luck{1, 3, "measured"})},
      {"luck of other trials with a dsr", request(0.9, lab::Luck{1, 3, "measured"})},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(journal.append_side(c.request, run_ids[0], line.seq, line.hash, verdict.trials)) << c.name;
    EXPECT_FALSE(fs::exists(side_folder)) << c.name;
  }
  ASSERT_TRUE(journal.append_side(request(std::nan(""), std::nullopt), run_ids[0], line.seq, line.hash, 2));
  EXPECT_NE(testing::read_file(journal.extra_path(side_folder)).find("\"dsr\":null,\"luck\":null"),
            std::string::npos);
}

TEST_F(JournalSide, AppendsKeepLinesWholeAndStopAtTheCaps) {
  const fs::path file = journal.extra_path(side_folder);
  fs::create_directories(side_folder);
  const std::string next = extra::side_line(run_ids[0], line.seq, line.hash, 0.97, luck);
  struct Case {
    const char* name;
    std::string before;
    bool full;
  };
  const std::vector<Case> cases = {
      {"an unfinished last line", "{\"fmt\":1", false},
      {"19999 lines", std::string(19999, '\n'), false},
      {"19999 lines and an unfinished one", std::string(19999, '\n') + "x", true},
      {"20000 lines", std::string(20000, '\n'), true},
      {"4 MiB", std::string(extra::kSideFileCap, ' '), true},
      {"the new line would pass 4 MiB", std::string(extra::kSideFileCap - next.size(), ' ') + "\n", true},
      {"the new line just fits", std::string(extra::kSideFileCap - next.size() - 1, ' ') + "\n", false},
  };
  for (const auto& c : cases) {
    testing::write_file(file, c.before);
    auto done = journal.append_side(request(0.97, luck), run_ids[0], line.seq, line.hash, verdict.trials);
    const std::string after = testing::read_file(file);
    if (c.full) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().display(), file.string() + " is full") << c.name;
      EXPECT_EQ(after, c.before) << c.name;
      continue;
    }
    ASSERT_TRUE(done) << c.name << ": " << done.error().display();
    const bool torn = !c.before.empty() && c.before.back() != '\n';
    EXPECT_EQ(after, c.before + (torn ? "\n" : "") + next) << c.name;
    // The unfinished line stays unread; the new record is kept.
    EXPECT_TRUE(extra::read_text(after).by_hash.contains(line.hash)) << c.name;
  }

  testing::write_file(file, std::string(20000, '\n'));
  ::testing::internal::CaptureStderr();
  journal.write_side(request(0.97, luck), run_ids[0], line.seq, line.hash, verdict.trials);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvel: the Deflated Sharpe of run " + run_ids[0] + " was not stored: " + file.string() + " is full\n");

  fs::remove(file);
  fs::create_directory_symlink(tmp.path(), file);
  auto linked = journal.append_side(request(0.97, luck), run_ids[0], line.seq, line.hash, verdict.trials);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().variant(), JournalError::Variant::Unsafe);
}

TEST_F(JournalSide, UnusableSideFilesGiveTheirReason) {
  const fs::path file = journal.extra_path(side_folder);
  fs::create_directories(side_folder);
  struct Case {
    const char* name;
    void (*make)(const fs::path& file, const fs::path& tmp);
    ExtraReason reason;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&, const fs::path&) {}, ExtraReason::Missing},
      {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, ExtraReason::NotRegular},
      {"a link", [](const fs::path& f, const fs::path& t) {
         testing::write_file(t / "target", "");
         fs::create_symlink(t / "target", f);
       }, ExtraReason::NotRegular},
      {"one byte over 4 MiB",
       [](const fs::path& f, const fs::path&) { testing::write_file(f, std::string(extra::kSideFileCap + 1, '\n')); },
       ExtraReason::TooBig},
      {"not UTF-8", [](const fs::path& f, const fs::path&) { testing::write_file(f, "\xc3\n"); }, ExtraReason::BadUtf8},
  };
  for (const auto& c : cases) {
    fs::remove_all(file);
    c.make(file, tmp.path());
    auto read = journal.get_verdict_side(run_ids[0], side_folder);
    ASSERT_TRUE(read) << c.name << ": " << read.error().display();
    EXPECT_EQ(read->side, (extra::Side{{}, {}, c.reason})) << c.name;
  }
  auto none = journal.get_verdict_side(run_ids[0], std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->side, (extra::Side{{}, {}, ExtraReason::Missing}));
}

TEST_F(JournalSide, AChangedReturnsFileIsAProblemAndHidesTheSideRecord) {
  journal.write_side(request(0.97, luck), run_ids[0], line.seq, line.hash, verdict.trials);
  const fs::path returns = journal.returns_folder() / (run_ids[0] + ".parquet");
  const std::string prefix = "returns file of run 1 (" + run_ids[0] + "): ";
  struct Case {
    const char* name;
    void (*change)(const fs::path& returns);
    std::string reason;  // the end of the detail; empty: only its start is known
  };
  const std::vector<Case> cases = {
      {"other values", [](const fs::path& r) {
         Returns other;
         other.values = {0.5, 0.5, 0.5};
         other.index = RangeIndex{0, 1};
         ASSERT_TRUE(other.write_parquet(r));
       }, "it does not match the run's returns hash"},
      {"another index", [](const fs::path& r) {
         Returns other;
         other.values = {0.01, -0.02, 0.03};
         other.index = RangeIndex{1, 1};
         ASSERT_TRUE(other.write_parquet(r));
       }, "it does not match the run's returns hash"},
      {"removed", [](const fs::path& r) { fs::remove(r); }, "No such file or directory (os error 2)"},
      {"a link to itself moved away", [](const fs::path& r) {
         fs::rename(r, r.string() + ".kept");
         fs::create_symlink(r.string() + ".kept", r);
       }, "it is not a regular file"},
      {"a folder", [](const fs::path& r) {
         fs::remove(r);
         fs::create_directory(r);
       }, "it is not a regular file"},
      {"not Parquet", [](const fs::path& r) { testing::write_file(r, "not parquet"); }, ""},
  };
  const std::string original = testing::read_file(returns);
  for (const auto& c : cases) {
    c.change(returns);
    auto report = journal.verify();
    ASSERT_TRUE(report) << c.name;
    EXPECT_FALSE(report->ok) << c.name;
    ASSERT_EQ(report->problems.size(), 1u) << c.name;
    EXPECT_EQ(report->problems[0].kind, ProblemKind::ReturnsChanged) << c.name;
    EXPECT_FALSE(report->problems[0].line) << c.name;
    EXPECT_TRUE(report->problems[0].detail.starts_with(prefix)) << c.name << ": " << report->problems[0].detail;
    if (!c.reason.empty()) {
      EXPECT_EQ(report->problems[0].detail, prefix + c.reason) << c.name;
    }
    EXPECT_EQ(report->message, "Journal edited outside Quorvel") << c.name;

    auto read = journal.get_verdict_side(run_ids[0], side_folder);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->verdict.label, "Robust") << c.name;
    EXPECT_FALSE(read->side) << c.name;
    // The other run's file is whole, but the journal's problem still hides numbers.
    EXPECT_FALSE(journal.get_verdict_side(run_ids[1], side_folder)->side) << c.name;

    fs::remove_all(returns);
    fs::remove_all(returns.string() + ".kept");
    testing::write_file(returns, original);
    EXPECT_TRUE(journal.verify()->ok) << c.name;
  }
  std::vector<const chain::ScannedRun*> chosen;
  auto scan = journal.read_scan(false);
  fs::remove(journal.returns_folder() / (run_ids[1] + ".parquet"));
  chosen.push_back(&scan->runs[1]);
  auto problems = journal.returns_problems(chosen);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].detail,
            "returns file of run 2 (" + run_ids[1] + "): No such file or directory (os error 2)");
  EXPECT_TRUE(scan->problems.empty());
  chosen[0] = &scan->runs[0];
  EXPECT_TRUE(journal.returns_problems(chosen).empty());
}

TEST_F(JournalSide, ARunIsCheckableOnlyOnAWholeAnchoredChain) {
  EXPECT_EQ(journal.run_checkable(run_ids[0]), true);
  EXPECT_EQ(journal.run_checkable(run_ids[1]), true);
  EXPECT_EQ(journal.run_checkable(std::string(32, 'f')), false);
  // Without an anchors folder there is no anchor to vouch for the lines.
  EXPECT_EQ(Journal(tmp / "project").run_checkable(run_ids[0]), false);
  // A run line written before this machine's anchor came with an import.
  fs::remove_all(tmp / "anchors");
  fs::create_directories(tmp / "anchors");
  ASSERT_TRUE(journal.append(testing::strategy_run(3), std::nullopt));
  auto scan = journal.read_scan(false);
  ASSERT_TRUE(scan->anchor);
  EXPECT_EQ(journal.run_checkable(run_ids[0]), false);
  EXPECT_EQ(journal.run_checkable(scan->runs[3 - 1].entry.run_id), true);

  // A problem anywhere in the journal.
  std::string edited = testing::read_file(journal.file());
  edited.replace(edited.find("strategy.py"), 11, "strategy.pz");
  testing::write_file(journal.file(), edited);
  EXPECT_EQ(journal.run_checkable(scan->runs[2].entry.run_id), false);
}

TEST(ReturnsCheck, ManyRunsAreReportedInRunOrder) {
  testing::TempDir tmp;
  const Journal journal(tmp / "project");
  fs::create_directories(journal.returns_folder());
  Returns r;
  r.values = {0.01, 0.02};
  r.index = RangeIndex{0, 1};
  const std::string ret = *chain::returns_hash(r);
  const fs::path first = journal.returns_folder() / "first.parquet";
  ASSERT_TRUE(r.write_parquet(first));
  // Chained lines built the way an append builds them, one after another.
  chain::Scan chain;
  std::string text;
  std::vector<std::string> ids;
  for (int n = 0; n < 700; ++n) {
    JournalEntry e;
    e.run_id = sys::hex(chain::sha(std::to_string(n))).substr(0, 32);
    e.file = "s.py";
    e.code_hash = chain::sha("code");
    e.structure_hash = "sha256:s";
    e.params = {{"n", PyJson::from(n)}};
    e.periods_per_year = 252;
    e.n_obs = 2;
    auto line = chain.build_line(e.to_items(), {{"ret", PyJson::str(ret)}, {"trial", PyJson::str(chain::trial_key(e, ret))}});
    chain.records.push_back({line->first, chain::sha(line->second)});
    text += line->second + "\n";
    fs::copy_file(first, journal.returns_folder() / (e.run_id + ".parquet"));
    ids.push_back(e.run_id);
  }
  testing::write_file(journal.file(), text);
  ASSERT_TRUE(journal.verify()->ok);
  for (int n : {9, 299, 698}) fs::remove(journal.returns_folder() / (ids[n] + ".parquet"));
  Returns other = r;
  other.values[1] = 0.03;
  ASSERT_TRUE(other.write_parquet(journal.returns_folder() / (ids[449] + ".parquet")));
  auto report = journal.verify();
  ASSERT_TRUE(report);
  std::vector<std::string> details;
  for (const auto& p : report->problems) details.push_back(p.detail);
  const std::string gone = "No such file or directory (os error 2)";
  EXPECT_EQ(details, (std::vector<std::string>{
                         "returns file of run 10 (" + ids[9] + "): " + gone,
                         "returns file of run 300 (" + ids[299] + "): " + gone,
                         "returns file of run 450 (" + ids[449] + "): it does not match the run's returns hash",
                         "returns file of run 699 (" + ids[698] + "): " + gone,
                     }));
}

}  // namespace
}  // namespace qv
