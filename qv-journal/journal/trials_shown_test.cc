// What a journal keeps of the trials each run was shown, and the counts and
// integrity reports that stand on it once the ledgers lost what they held.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_line.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-json/pyjson_lines.h"
#include "qv-json/pyjson_reader.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using chain::ProblemKind;

const std::string kData = "sha256:" + std::string(64, 'a');

NewRun run_on_data(int n) {
  NewRun run = testing::strategy_run(n);
  run.data_fingerprint = kData;
  return run;
}

std::vector<std::uint64_t> shown_of_lines(const fs::path& file) {
  std::vector<std::uint64_t> out;
  const std::string text = testing::read_file(file);
  for (auto line : pyjson::splitlines(text)) {
    auto parsed = chain::parse_line(line);
    if (auto* run = std::get_if<chain::RunLine>(&parsed)) out.push_back(run->shown.value_or(0));
  }
  return out;
}

// Three runs recorded while the ledgers counted three trials on their data,
// one of them the second run's: the runs were shown 4, 4 and 5.
class TrialsShown : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "project");
    // The second run's key, as a scratch journal gives it.
    Journal scratch(tmp / "scratch");
    fs::create_directories(tmp / "scratch");
    auto second = scratch.append(run_on_data(2), std::nullopt);
    ASSERT_TRUE(second);
    Journal recording = journal;
    recording.trial_floor = 3;
    recording.floor_keys = std::make_shared<const std::vector<std::string>>(1, second->trial_key);
    for (int n = 1; n <= 3; ++n) {
      auto appended = recording.append(run_on_data(n), std::nullopt);
      ASSERT_TRUE(appended) << appended.error().display();
      shown.push_back(appended->trials);
      keys.push_back(appended->trial_key);
    }
    std::sort(keys.begin(), keys.end());
  }

  chain::Summary summary(const Journal& j) const {
    auto got = j.summary();
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : chain::Summary{};
  }

  testing::TempDir tmp;
  Journal journal{tmp / "project", tmp / "anchors"};
  std::vector<std::uint64_t> shown;
  std::vector<std::string> keys;  // sorted
};

TEST_F(TrialsShown, EachRunLineAndTheAnchorKeepWhatTheRunWasShown) {
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{4, 4, 5}));
  EXPECT_EQ(shown_of_lines(journal.file()), shown);
  auto scan = journal.read_scan(false);
  ASSERT_TRUE(scan);
  ASSERT_TRUE(scan->anchor);
  EXPECT_EQ(scan->anchor->trials_shown, 5u);
  EXPECT_EQ(scan->anchor->data, std::vector<std::string>{kData});
  // A repeat of a run adds no trial and is shown the same count.
  Journal again = journal;
  again.trial_floor = 5;
  again.floor_keys = std::make_shared<const std::vector<std::string>>(keys);
  auto repeat = again.append(run_on_data(3), std::nullopt);
  ASSERT_TRUE(repeat);
  EXPECT_EQ(repeat->trials, 5u);
}

// Whatever the ledgers still hold, the count never falls below what a run
// was shown, and the trials missing, in the field and in the message, are
// the counted ones that neither the journal's runs nor the ledgers show.
TEST_F(TrialsShown, CountsAndMessagesStandOnWhatTheRunsWereShown) {
  struct Case {
    const char* what;
    std::uint64_t floor, lost_by_ledgers, gaps;
    bool ledger_problem;
    std::uint64_t counted, missing;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"the ledgers hold all five", 5, 0, 0, false, 5, 0, std::nullopt},
      {"the ledgers and their anchors gone", 0, 0, 0, false, 5, 2,
       "Trial ledger edited outside Quorvel: 2 trials missing"},
      {"two trials never reached a ledger", 3, 0, 2, false, 5, 0, std::nullopt},
      {"a ledger's anchor keeps what it lost", 5, 4, 0, true, 5, 2,
       "Trial ledger edited outside Quorvel: 2 trials missing"},
      {"other projects' trials lost too", 7, 4, 0, true, 7, 4, "Trial ledger edited outside Quorvel: 4 trials missing"},
      {"one trial lost", 4, 0, 0, false, 5, 1, "Trial ledger edited outside Quorvel: 1 trial missing"},
  };
  for (const Case& c : cases) {
    Journal reading = journal;
    reading.trial_floor = c.floor;
    reading.ledger_damage.missing = c.lost_by_ledgers;
    if (c.ledger_problem) reading.ledger_damage.problems.push_back({ProblemKind::BehindAnchor, std::nullopt, "lost"});
    reading.ledger_gaps = c.gaps;
    const chain::Summary s = summary(reading);
    EXPECT_EQ(s.trials_counted, c.counted) << c.what;
    EXPECT_EQ(s.trials_missing, c.missing) << c.what;
    EXPECT_EQ(s.integrity.message, c.message) << c.what;
    EXPECT_EQ(s.integrity.ok, !c.message) << c.what;
  }

  // The journal cut as well: one number for both.
  std::string text = testing::read_file(journal.file());
  testing::write_file(journal.file(), text.substr(0, text.rfind('\n', text.size() - 2) + 1));
  const chain::Summary s = summary(journal);
  EXPECT_EQ(s.trials_counted, 5u);
  EXPECT_EQ(s.trials_missing, 3u);
  EXPECT_EQ(s.integrity.message, "Journal and trial ledger edited outside Quorvel: 3 trials missing");
}

TEST_F(TrialsShown, AnHonestRunAfterTheLedgersWereLostKeepsTheMissingCount) {
  EXPECT_EQ(summary(journal).trials_missing, 2u);
  // The run's trial is new to the journal and to the ledgers, which then hold it.
  auto appended = journal.append(run_on_data(4), std::nullopt);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->trials, 6u);
  Journal after = journal;
  after.trial_floor = 1;
  const chain::Summary s = summary(after);
  EXPECT_EQ(s.trials_counted, 6u);
  EXPECT_EQ(s.trials_missing, 2u);
  EXPECT_EQ(s.integrity.message, "Trial ledger edited outside Quorvel: 2 trials missing");
}

// Without its anchor a journal cannot be told from one copied from another
// account: its runs read as imported, which still keep the count.
TEST_F(TrialsShown, RunsReadAsImportedStillKeepTheirCount) {
  fs::remove_all(tmp / "anchors");
  const chain::Summary s = summary(journal);
  EXPECT_EQ(s.imported_runs, 3u);
  EXPECT_EQ(s.trials_counted, 5u);
  EXPECT_EQ(s.trials_missing, 0u);
  EXPECT_TRUE(s.integrity.ok);
  // A run recorded here builds on them, and misses nothing.
  ASSERT_TRUE(journal.append(run_on_data(4), std::nullopt));
  Journal after = journal;
  after.trial_floor = 1;
  const chain::Summary next = summary(after);
  EXPECT_EQ(next.imported_runs, 3u);
  EXPECT_EQ(next.trials_counted, 6u);
  EXPECT_EQ(next.trials_missing, 0u);
  EXPECT_TRUE(next.integrity.ok) << next.integrity.message.value_or("");
}

// A journal whose lines are gone still names their data through its anchor,
// so that the ledgers of that data are read and their damage seen.
TEST_F(TrialsShown, AJournalThatLostItsLinesNamesTheirDataThroughItsAnchor) {
  fs::remove(journal.file());
  auto data = journal.data_fingerprints();
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, std::vector<std::string>{kData});
  const chain::Summary s = summary(journal);
  EXPECT_EQ(s.trials_counted, 5u);
  EXPECT_EQ(s.trials_missing, 5u);
  EXPECT_EQ(s.integrity.message, "Journal and trial ledger edited outside Quorvel: 5 trials missing");
}

// How the reader from before runs kept what they were shown takes a chained
// run line: a format of 3 or more is a newer engine's, and a member beyond
// the record's and its own chain members makes the line a bad record.
enum class OlderRead { run, newer, bad_record, other };

OlderRead older_reader(std::string_view text) {
  using pyjson::PyJson;
  auto read = pyjson::loads(text);
  if (!read || read->kind() != PyJson::Kind::Object || read->find("prev") == nullptr) return OlderRead::other;
  const PyJson* seq = read->find("seq");
  if (seq == nullptr || !chain::as_u64(*seq) || read->find("prev")->kind() != PyJson::Kind::Str)
    return OlderRead::bad_record;
  if (const PyJson* fmt = read->find("fmt")) {
    if (fmt->kind() != PyJson::Kind::Int || fmt->int_text().starts_with('+') || !chain::as_u64(*fmt))
      return OlderRead::bad_record;
    if (*chain::as_u64(*fmt) >= 3) return OlderRead::newer;
  }
  if (read->find("kind") != nullptr) return OlderRead::other;
  const PyJson* trial = read->find("trial");
  if (trial == nullptr || trial->kind() != PyJson::Kind::Str) return OlderRead::bad_record;
  pyjson::Object record;
  for (const auto& member : read->as_object())
    if (member.first != "by" && member.first != "seq" && member.first != "ret" && member.first != "fmt" &&
        member.first != "prev" && member.first != "trial")
      record.push_back(member);
  return JournalEntry::from_items(std::move(record)) ? OlderRead::run : OlderRead::bad_record;
}

// An engine from before trials_shown asks for an update on every run line
// this build writes, rather than calling the journal edited; the lines this
// build wrote before the format was marked still read, with what they kept.
TEST_F(TrialsShown, OlderEnginesAskForAnUpdateAndUnmarkedLinesStillRead) {
  const std::string text = testing::read_file(journal.file());
  std::string unmarked;
  std::string prev;
  for (auto line : pyjson::splitlines(text)) {
    EXPECT_EQ(older_reader(line), OlderRead::newer) << line;
    // The same line as this build wrote it before: no format, linked anew.
    std::string old(line);
    const std::size_t at = old.find(R"(,"fmt":3)");
    ASSERT_NE(at, std::string::npos) << line;
    old.erase(at, std::string_view(R"(,"fmt":3)").size());
    if (!prev.empty()) {
      const std::size_t link = old.rfind(R"("prev":")");
      old = old.substr(0, link) + R"("prev":")" + chain::sha(prev) + "\"}";
    }
    EXPECT_EQ(older_reader(old), OlderRead::bad_record) << old;
    unmarked += old + "\n";
    prev = old;
  }
  fs::create_directories(tmp / "unmarked" / ".quorvel" / "journal");
  Journal before(tmp / "unmarked");
  testing::write_file(before.file(), unmarked);
  auto scan = before.read_scan(false);
  ASSERT_TRUE(scan) << scan.error().display();
  EXPECT_TRUE(scan->problems.empty());
  EXPECT_EQ(scan->runs.size(), 3u);
  EXPECT_EQ(shown_of_lines(before.file()), shown);
}

TEST(JournalAnchor, OlderAnchorsReadAndNewMembersRoundTrip) {
  const std::string older =
      R"({"v":2,"id":"0123456789abcdef0123456789abcdef","path":"2f70","genesis":"sha256:g","seq":3,"head":"sha256:h",)"
      R"("pending":null,"runs":3,"trials":3,"missing_trials":0,"edited":null})";
  auto read = chain::parse_anchor(older);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->trials_shown, std::nullopt);
  EXPECT_TRUE(read->data.empty());
  EXPECT_EQ(chain::anchor_text(*read), older);

  chain::Anchor a = *read;
  a.trials_shown = 9;
  a.data = {kData};
  auto back = chain::parse_anchor(chain::anchor_text(a));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, a);

  const std::string bad[] = {R"("trials_shown":-1)", R"("trials_shown":"9")", R"("data":"x")", R"("data":[1])"};
  for (const std::string& member : bad) {
    std::string text = older;
    text.insert(text.size() - 1, "," + member);
    EXPECT_FALSE(chain::parse_anchor(text)) << member;
  }
}

}  // namespace
}  // namespace qv
