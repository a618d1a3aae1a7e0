// Integrity reports of a journal after the edits people make to it: a byte
// changed, a line removed, the tail cut, a torn line, a copy, a replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-json/pyjson_lines.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using chain::ProblemKind;
using pyjson::PyJson;

// Each line is copied into a string of its own without its line end, so a test can edit, drop or
// count lines freely after the file's text is gone.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  const std::string text = testing::read_file(file);
  for (auto line : pyjson::splitlines(text)) out.emplace_back(line);
  return out;
}

// Puts a newline after every line, the last one included, so a file rewritten here has no torn
// tail and the report shows just the edit under test.
void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  testing::write_file(file, text);
}

// One problem a report should list. The line is unset for a problem of the journal as a whole,
// such as falling behind its anchor.
struct Expected {
  ProblemKind kind;
  std::optional<std::uint64_t> line;
  std::string detail;
};

class JournalIntegrity : public ::testing::Test {
 protected:
  // Three runs with different parameters give three records and three trials, which every count in
  // the tests below builds on. A failed append here is fatal, so gtest skips the test body.
  void SetUp() override {
    fs::create_directories(tmp / "project");
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(journal.append(testing::strategy_run(n), std::nullopt));
  }

  // Verifies afresh on each call, so a test can call it before and after an edit. A failed ASSERT
  // leaves this helper only; the calling test goes on.
  void expect_report(const Journal& j, bool ok, std::uint64_t records, std::uint64_t torn,
                     const std::vector<Expected>& problems, std::optional<std::string> message) {
    auto report = j.verify();
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->ok, ok);
    EXPECT_EQ(report->records, records);
    EXPECT_EQ(report->torn_lines, torn);
    // The sizes must agree before the loop, which indexes the report's problems by the expected
    // count. Order matters too: problems are compared position by position.
    ASSERT_EQ(report->problems.size(), problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(report->problems[i].kind, problems[i].kind) << i;
      EXPECT_EQ(report->problems[i].line, problems[i].line) << i;
      EXPECT_EQ(report->problems[i].detail, problems[i].detail) << i;
    }
    EXPECT_EQ(report->message, message);
  }

  // Must stay above the journal: members are built in this order and the journal's paths come from
  // it. Destruction runs in reverse, so the journal goes before the folder object.
  testing::TempDir tmp;
  Journal journal{tmp / "project", tmp / "anchors"};
};

TEST_F(JournalIntegrity, UntouchedJournalIsWhole) {
  expect_report(journal, true, 3, 0, {}, std::nullopt);
  auto report = journal.verify();
  ASSERT_TRUE(report);
  // Pins the number of top-level members in the report's JSON; adding or removing one has to be
  // matched here.
  EXPECT_EQ(json::Object(report->to_json().as_object()).size(), 5u);
  EXPECT_TRUE(chain::is_id(*chain::read_id_file(journal.id_file()).value()));
}

TEST_F(JournalIntegrity, OneByteEditedBreaksTheNextLink) {
  auto lines = lines_of(journal.file());
  auto at = lines[1].find("strategy.py");
  ASSERT_NE(at, std::string::npos);
  lines[1][at] = 'S';
  write_lines(journal.file(), lines);
  expect_report(journal, false, 3, 0,
                {{ProblemKind::ChainBreak, 3, "line 3 (seq 3) does not follow the line before it"}},
                "Journal edited outside Quorvel");
}

TEST_F(JournalIntegrity, LineRemovedFromTheMiddle) {
  auto lines = lines_of(journal.file());
  lines.erase(lines.begin() + 1);
  write_lines(journal.file(), lines);
  expect_report(journal, false, 2, 0,
                {{ProblemKind::ChainBreak, 2, "line 2 (seq 3) does not follow the line before it"},
                 {ProblemKind::SeqGap, 2, "line 2 has seq 3, expected 2"}},
                "Journal edited outside Quorvel: 1 trial missing");
}

TEST_F(JournalIntegrity, TailCutFallsBehindTheAnchor) {
  auto lines = lines_of(journal.file());
  // What is left is an unbroken chain of one record, so no link or number can show the cut. Only
  // the anchor's count does: 3 seen less 1 present makes 2 missing.
  lines.resize(1);
  write_lines(journal.file(), lines);
  expect_report(journal, false, 1, 0,
                {{ProblemKind::BehindAnchor, std::nullopt, "the journal has 1 records; Quorvel saw 3"}},
                "Journal edited outside Quorvel: 2 trials missing");
}

TEST_F(JournalIntegrity, TornLastLineStaysApartFromTheNextAppend) {
  std::string text = testing::read_file(journal.file());
  // A partial record without a newline, as an interrupted write would leave it. It is counted as
  // torn, not as a record, and the journal still passes.
  testing::write_file(journal.file(), text + "{\"run_id\":\"ab");
  expect_report(journal, true, 3, 1, {}, std::nullopt);
  ASSERT_TRUE(journal.append(testing::strategy_run(4), std::nullopt));
  expect_report(journal, true, 4, 1, {}, std::nullopt);
  auto lines = lines_of(journal.file());
  // Three records, the fragment and the new record. Had the append continued on the fragment's
  // line, there would be 4 lines and the new record would be unreadable.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "{\"run_id\":\"ab");
}

TEST_F(JournalIntegrity, CopiedJournalTakesTheSourceAnchorAndANewId) {
  fs::copy(tmp / "project", tmp / "copy", fs::copy_options::recursive);
  // The copy shares the anchors folder with its source, so before any append of its own it is
  // checked against what was recorded for the source.
  Journal copy(tmp / "copy", tmp / "anchors");
  expect_report(copy, true, 3, 0, {}, std::nullopt);
  auto scan = copy.read_scan(false);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->ident.copy);
  EXPECT_EQ(scan->counted_trials(), 3u);

  // Once appended to, the copy must have its own id, and the two histories part: the copy verifies
  // with 4 records while the source still verifies with 3.
  ASSERT_TRUE(copy.append(testing::strategy_run(9), std::nullopt));
  const auto source_id = chain::read_id_file(journal.id_file()).value();
  const auto copy_id = chain::read_id_file(copy.id_file()).value();
  ASSERT_TRUE(copy_id);
  EXPECT_NE(*copy_id, *source_id);
  expect_report(copy, true, 4, 0, {}, std::nullopt);
  expect_report(journal, true, 3, 0, {}, std::nullopt);
}

TEST_F(JournalIntegrity, ReplacedJournalIsNotTheOneQuorvelWrote) {
  // Separate anchors keep this journal's append from touching the anchor of the fixture's journal,
  // which must still say 3 records.
  Journal other(tmp / "other", tmp / "other-anchors");
  fs::create_directories(tmp / "other");
  ASSERT_TRUE(other.append(testing::strategy_run(7), std::nullopt));
  fs::copy_file(other.file(), journal.file(), fs::copy_options::overwrite_existing);
  // The other journal's returns come with it, so only the chain tells.
  for (const auto& f : fs::directory_iterator(other.returns_folder()))
    fs::copy_file(f.path(), journal.returns_folder() / f.path().filename());
  // The foreign record raises no chain problem by itself, so the report equals that of a tail cut
  // to one line.
  expect_report(journal, false, 1, 0,
                {{ProblemKind::BehindAnchor, std::nullopt, "the journal has 1 records; Quorvel saw 3"}},
                "Journal edited outside Quorvel: 2 trials missing");
}

TEST_F(JournalIntegrity, LineOfANewerFormatStopsTheScan) {
  auto scan = journal.scan(false);
  ASSERT_TRUE(scan);
  auto built = scan->build_line({{"kind", PyJson::str("future")}}, {{"fmt", PyJson::from(3)}});
  ASSERT_TRUE(built);
  std::string text = testing::read_file(journal.file());
  testing::write_file(journal.file(), text + built->second + "\n");
  // A newer format yields an error in place of a report, so callers see no record counts or
  // problem list for such a journal.
  auto report = journal.verify();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().variant(), JournalError::Variant::Invalid);
  EXPECT_EQ(report.error().text(), "This journal was written by a newer Quorvel. Update Quorvel to read it.");
}

TEST_F(JournalIntegrity, AppendCountsTrialsAndDuplicates) {
  // The same code, parameters and returns as the second run of SetUp. It is a new run and a new
  // record, both number 4, but it keeps trial number 2 and the trial count stays at 3.
  auto again = journal.append(testing::strategy_run(2), std::string("agent"));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(again->new_trial);
  EXPECT_EQ(again->trial_no, 2u);
  EXPECT_EQ(again->run_no, 4u);
  EXPECT_EQ(again->seq, 4u);
  EXPECT_EQ(again->trials, 3u);
  auto scan = journal.read_scan(false);
  ASSERT_TRUE(scan);
  // The link points to the earlier run of the same trial, at index 1, and the repeat still gets a
  // returns file.
  EXPECT_EQ(again->duplicate_of, scan->runs[1].entry.run_id);
  EXPECT_EQ(scan->runs[3].by, "agent");
  EXPECT_TRUE(fs::exists(journal.returns_folder() / (again->entry.run_id + ".parquet")));
}

}  // namespace
}  // namespace qv
