/*
 * Drives a Spool over real files in a temporary directory and checks both what its calls return
 * and what they leave on disk. The fixture opens a fresh spool for each test, so counts and flags
 * build up within one test and start empty in the next. Times are passed in as milliseconds, which
 * lets a test cross midnight or age a file without waiting.
 */
#include "qv-report/spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "qv-report/report_fixture.h"

namespace qv::report {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kAt = 1767225600000;  // 2026-01-01T00:00:00Z
// kAt is a UTC midnight, so kAt + kDay is the first instant of 2026-01-02.
constexpr std::int64_t kDay = 86'400'000;

class SpoolTest : public ::testing::Test {
 protected:
  SpoolTest()
      : account_{.uid = getuid(), .gid = getgid(), .home = dir_.path().string(), .group_private = false},
        spool_(*Spool::at(dir_.path() / "reports", account_)) {}

  // Reports are counted under source/tool/kind, so changing only the kind is enough to get a
  // second key, such as tool_error/lab_backtest/busy.
  static ReportTemplate failure(const char* kind = "engine_exited") {
    ReportTemplate t;
    t.source = "tool_error";
    t.tool = "lab_backtest";
    t.kind = kind;
    t.sandbox = "off";
    t.client = "codex";
    t.uptime = "<1m";
    return t;
  }

  std::size_t files_in(const fs::path& p) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
  }

  // The order matters: account_ and spool_ are initialised from dir_'s path, and the spool is
  // destroyed before the directory object.
  testing::TempDir dir_;
  Account account_;
  Spool spool_;
};

TEST_F(SpoolTest, FoldersAreMadePrivate) {
  for (const char* sub : {"reports", "reports/pending", "reports/feedback"}) {
    struct stat st {};
    // lstat looks at the entry itself, so a symlink to a private folder would not pass for one.
    ASSERT_EQ(::lstat((dir_.path() / sub).c_str(), &st), 0) << sub;
    EXPECT_EQ(st.st_mode & 0777, 0700) << sub;
  }
  ::chmod((dir_.path() / "reports/pending").c_str(), 0750);
  // Group access alone (0750) is enough for a second open to fail, and the error tells the user
  // which command to run.
  auto again = Spool::at(dir_.path() / "reports", account_);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("can be read by other users. Run chmod 700"), std::string::npos);
}

TEST_F(SpoolTest, ThreeReportsPerKeyAndDayThenTheLimit) {
  std::vector<std::string> repeats;
  for (int i = 0; i < 4; ++i) {
    auto r = spool_.add_locked(failure(), kAt + i);
    ASSERT_TRUE(r);
    if (auto* id = std::get_if<Hex32>(&*r)) {
      auto saved = spool_.read(*id);
      ASSERT_TRUE(saved && *saved);
      repeats.push_back((*saved)->report.repeat_24h);
    } else {
      EXPECT_EQ(i, 3) << "only the fourth is refused";
    }
  }
  // The saved reports carry the count at their own time: 1 gives "1", while 2 and 3 both fall in
  // "2-5".
  EXPECT_EQ(repeats, (std::vector<std::string>{"1", "2-5", "2-5"}));
  EXPECT_EQ(files_in(dir_.path() / "reports/pending"), 3u);
  auto counts = Counts::from_bytes(*spool_.reports().read("counts.json").value());
  ASSERT_TRUE(counts);
  // The refused fourth report is still counted, so the count is 4 beside three files.
  EXPECT_EQ(counts->n.at("tool_error/lab_backtest/engine_exited"), 4u);

  // Just after midnight the counts start afresh, with only that key.
  ASSERT_TRUE(spool_.add_locked(failure("busy"), kAt + kDay));
  counts = Counts::from_bytes(*spool_.reports().read("counts.json").value());
  // Comparing the whole map also proves that the previous day's key is gone.
  EXPECT_EQ(counts->n, (std::map<std::string, std::uint64_t>{{"tool_error/lab_backtest/busy", 1}}));
  EXPECT_EQ(counts->day->to_string(), "2026-01-02");
}

TEST_F(SpoolTest, ABrokenCountsFileStartsAfresh) {
  ASSERT_TRUE(spool_.reports().write("counts.json", "not json"));
  // Unreadable counts act like none at all: the call succeeds with 1 and the file is written anew.
  EXPECT_EQ(spool_.count("k", Day::of_millis(kAt)).value(), 1u);
  EXPECT_EQ(*spool_.reports().read("counts.json").value(), R"({"day":"2026-01-01","n":{"k":1}})");
}

TEST_F(SpoolTest, TrimKeepsTheNewestAndDropsOldFiles) {
  const fs::path pending = dir_.path() / "reports/pending";
  auto put = [&](int i, std::int64_t age_ms) {
    char name[64];
    // The index becomes 32 hex digits, the form of a report's file name: 500 ends in 1f4 and 501
    // in 1f5.
    std::snprintf(name, sizeof name, "%032x.json", i);
    std::ofstream(pending / name) << "{}";  // no sync needed here: only names and times matter
    const std::int64_t t = kAt - age_ms;
    timespec times[2] = {{t / 1000, (t % 1000) * 1'000'000}, {t / 1000, (t % 1000) * 1'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (pending / name).c_str(), times, 0), 0);
  };
  for (int i = 0; i < 201; ++i) put(i, 1000 * (201 - i));  // file 0 is the oldest
  std::ofstream(pending / "notes.txt") << "not a report";
  // File i is 201 - i seconds old, so of 201 reports only file 0 goes. The 200 left and notes.txt,
  // which is neither counted nor removed, make 201 entries.
  trim(spool_.pending(), 200, kAt);
  EXPECT_EQ(files_in(pending), 201u);
  EXPECT_FALSE(fs::exists(pending / "00000000000000000000000000000000.json"));
  EXPECT_TRUE(fs::exists(pending / "notes.txt"));

  put(500, 31 * kDay);
  put(501, 30 * kDay);  // exactly 30 days old is kept
  // With room for 1000 files the number limit cannot apply, so a removal here is due to age alone.
  trim(spool_.pending(), 1000, kAt);
  EXPECT_FALSE(fs::exists(pending / "000000000000000000000000000001f4.json"));
  EXPECT_TRUE(fs::exists(pending / "000000000000000000000000000001f5.json"));
}

TEST_F(SpoolTest, FeedbackFlagsMergeAndStopAtFivePerDay) {
  const RunFacts facts{"off", true, "other"};
  auto flag = [&](const char* kind, const char* concern, std::optional<std::string> impact = std::nullopt,
                  std::optional<std::string> market = std::nullopt) {
    return FeedbackArgs{impact, kind, market, concern};
  };
  auto first = spool_.add_feedback(flag("idea", "general", "stopped_task"), facts, 5, kAt);
  ASSERT_TRUE(first);
  const Hex32 first_id = std::get<Saved>(*first).id;
  for (const char* kind : {"missing_tool", "reply_unclear", "docs_unclear"})
    ASSERT_TRUE(std::holds_alternative<Saved>(*spool_.add_feedback(flag(kind, "lab_scan"), facts, 5, kAt)));
  // Two markets of missing data are two flags.
  ASSERT_TRUE(std::holds_alternative<Saved>(
      *spool_.add_feedback(flag("missing_data", "lab_scan", std::nullopt, "crypto"), facts, 5, kAt)));
  // One idea, three other kinds and missing_data for crypto make five. The forex flag counts as a
  // sixth because its market differs.
  EXPECT_TRUE(std::holds_alternative<LimitReached>(
      *spool_.add_feedback(flag("missing_data", "lab_scan", std::nullopt, "forex"), facts, 5, kAt)));

  // A repeat of a noted flag is merged even when the day's five are used up, and it answers with
  // the first flag's id.
  auto again = spool_.add_feedback(flag("idea", "general", "minor"), facts, 5, kAt + 1);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<AlreadyNoted>(*again));
  EXPECT_EQ(std::get<AlreadyNoted>(*again).id, first_id);
  for (const auto& [id, note] : spool_.notes()) {
    if (!(id == first_id)) continue;
    EXPECT_EQ(note.note.impact, "stopped_task") << "the more severe impact stays";
    EXPECT_EQ(note.note.repeat_24h, "2-5");
    // The merge raises the repeat bucket but keeps the time of the first flag, not kAt + 1.
    EXPECT_EQ(note.at, kAt);
  }
  EXPECT_EQ(spool_.notes().size(), 5u);
  // This is the last millisecond of 2019 in UTC. The flag is one already noted, so the clock error
  // comes ahead of a merge.
  EXPECT_EQ(spool_.add_feedback(flag("idea", "general"), facts, 5, 1577836799999).error().text, "clock out of range");
}

TEST_F(SpoolTest, ReadTellsAbsentFromTooLargeAndInvalid) {
  const Hex32 id = *Hex32::parse("0123456789abcdef0123456789abcdef");
  // An absent record is a successful read with no value, while the two cases below are errors.
  EXPECT_EQ(spool_.read(id).value(), std::nullopt);
  ASSERT_TRUE(spool_.pending().write(file_name(id), std::string(3000, ' ')));
  EXPECT_EQ(spool_.read(id).error(), "pending record too large");
  // Valid JSON is not enough: an empty object lacks what a record needs.
  ASSERT_TRUE(spool_.pending().write(file_name(id), "{}"));
  EXPECT_EQ(spool_.read(id).error(), "pending record not valid");
}

TEST_F(SpoolTest, EngineRecordAndConsentMarker) {
  ASSERT_TRUE(spool_.write_engine_panic(panic_file::of("qv-report/spool.cc"), 7, kAt));
  EXPECT_EQ(*spool_.reports().read("last-panic-engine.json").value(),
            R"({"panic_file":"qv-report/spool.cc","panic_line":7,"at":1767225600000})");
  EXPECT_FALSE(spool_.mirror());
  // The temporary stream creates an empty file and closes it at once; the file's presence alone
  // turns mirror() on.
  std::ofstream(dir_.path() / "reports/consent-on");
  EXPECT_TRUE(spool_.mirror());
}

}  // namespace
}  // namespace qv::report
