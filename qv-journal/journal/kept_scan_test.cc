// A kept scan against a fresh scan of the same file after each edit people
// and the journal make: appends, torn and completed lines, edits in place
// with the old times put back, cuts, replacements, bytes that are not
// UTF-8, removal. Each runs with the real clock (a stamp younger than a
// second is never trusted) and with a clock ahead of the files (every stamp
// is trusted at once, so only the change time tells an edit).
#include "qv-journal/journal/kept_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_wire.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-json/writer.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the views and writers take from a scan of the file's text.
std::string shown(const chain::Scan& s) {
  json::Array records, runs;
  for (const auto& r : s.records) records.push_back(json::Array{json::Value(r.seq), json::Value(r.hash)});
  for (const auto& run : s.runs) runs.push_back(wire::to_json(s.view(run)));
  auto next = s.build_line({}, {});
  json::Object out{
      {"integrity", s.integrity().to_json()},
      {"run_count", json::Value(s.run_count)},
      {"records", std::move(records)},
      {"runs", std::move(runs)},
      {"verdicts", json::Value(static_cast<unsigned long long>(s.verdicts.size()))},
      {"latest_verdict", s.latest_verdict ? json::Value(s.latest_verdict->run_id) : json::Value()},
      {"trials", json::Value(static_cast<unsigned long long>(s.trial_keys.size()))},
      {"torn", json::Value(s.torn_lines)},
      {"ends_with_newline", s.ends_with_newline},
      {"genesis", s.genesis()},
      {"next", next ? json::Value(next->second) : json::Value(next.error().display())},
  };
  return json::write(json::Value(std::move(out)));
}

std::string fresh(const fs::path& file) {
  auto scan = chain::scan_file(file, false, chain::ScanDepth::views);
  return scan ? shown(*scan) : "error: " + scan.error().display();
}

std::string kept(const fs::path& file) {
  auto held = chain::KeptScan::hold(file);
  auto done = held.refresh();
  return done ? shown(held.scan()) : "error: " + done.error().display();
}

// Writes bytes over the file's start in place (the same inode) and puts its
// access and modification times back, as `touch -r` would.
void write_in_place_keeping_times(const fs::path& file, std::string_view bytes) {
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

void append_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Step {
  const char* what;
  std::function<void()> act;
};

TEST(KeptScan, AnswersAsAFreshScanAfterEveryEdit) {
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "clock ahead" : "real clock");
    testing::ClockAhead clock;
    std::optional<sys::ScopedOs> os;
    if (ahead) os.emplace(clock);
    testing::TempDir tmp;
    fs::create_directories(tmp / "project");
    const Journal journal(tmp / "project", tmp / "anchors");
    const fs::path file = journal.file();
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(journal.append(testing::strategy_run(n), std::nullopt));
    std::string saved;

    const std::vector<Step> steps{
        {"nothing changed", [] {}},
        {"a run appended", [&] { ASSERT_TRUE(journal.append(testing::strategy_run(4), std::nullopt)); }},
        {"a torn line added", [&] { append_bytes(file, R"({"v": 1, "seq": )"); }},
        {"the torn line completed", [&] { append_bytes(file, "9}\n"); }},
        {"a run appended after it", [&] { (void)journal.append(testing::strategy_run(5), std::nullopt); }},
        {"a byte edited in place, its times put back",
         [&] {
           saved = testing::read_file(file);
           std::string edited = saved;
           edited[edited.find("strategy.py")] = 'S';
           write_in_place_keeping_times(file, edited);
         }},
        {"the byte put back, its times put back", [&] { write_in_place_keeping_times(file, saved); }},
        {"a byte that is not UTF-8, its times put back",
         [&] {
           std::string edited = saved;
           edited[edited.find("strategy.py")] = '\xff';
           write_in_place_keeping_times(file, edited);
         }},
        {"valid again, its times put back", [&] { write_in_place_keeping_times(file, saved); }},
        {"the last line cut off", [&] { fs::resize_file(file, saved.rfind('\n', saved.size() - 2) + 1); }},
        {"replaced through a rename by a longer copy",
         [&] {
           testing::write_file(tmp / "copy", saved + "not json\n");
           fs::rename(tmp / "copy", file);
         }},
        {"removed", [&] { fs::remove(file); }},
        {"written again", [&] { testing::write_file(file, saved); }},
        {"emptied", [&] { fs::resize_file(file, 0); }},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      // The kernel's clock moves on between the stamps of two edits.
      std::this_thread::sleep_for(20ms);
      step.act();
      const std::string want = fresh(file);
      EXPECT_EQ(kept(file), want);
      EXPECT_EQ(kept(file), want) << "read again unchanged";
    }
  }
}

// Kernels before 6.13 stamp files from a clock that moves in ticks of some
// milliseconds, so an edit right after a read may leave every time as it
// was: a stamp that young is never trusted.
TEST(KeptScan, AnEditInTheClockTickOfTheReadIsSeen) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  const Journal journal(tmp / "project", tmp / "anchors");
  ASSERT_TRUE(journal.append(testing::strategy_run(1), std::nullopt));
  const std::string saved = testing::read_file(journal.file());
  std::string edited = saved;
  edited[edited.find("strategy.py")] = 'S';
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(kept(journal.file()), fresh(journal.file()));
    write_in_place_keeping_times(journal.file(), i % 2 ? saved : edited);
    ASSERT_EQ(kept(journal.file()), fresh(journal.file()));
  }
}

TEST(KeptScan, WhatAHolderAddsIsGoneForTheNext) {
  testing::TempDir tmp;
  testing::write_file(tmp / "journal.jsonl", "not json\n");
  {
    auto held = chain::KeptScan::hold(tmp / "journal.jsonl");
    ASSERT_TRUE(held.refresh());
    held.scan().problems.push_back({chain::ProblemKind::ReturnsChanged, std::nullopt, "added"});
    held.scan().ident.path = "elsewhere";
  }
  EXPECT_EQ(kept(tmp / "journal.jsonl"), fresh(tmp / "journal.jsonl"));
}

// Readers of the kept scan and a writer appending at once: every view sees
// a whole journal, no fewer records than it saw before, and all at the end.
TEST(KeptScan, ViewsBesideAppendsSeeWholeJournals) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  const Journal journal(tmp / "project", tmp / "anchors");
  ASSERT_TRUE(journal.append(testing::strategy_run(0), std::nullopt));
  constexpr int kRuns = 30;
  std::atomic<bool> done = false;
  std::vector<std::jthread> readers;
  std::vector<std::string> faults(4);
  for (std::size_t r = 0; r < faults.size(); ++r)
    readers.emplace_back([&, r] {
      std::uint64_t seen = 0;
      for (std::size_t i = r; !done; ++i) {
        auto report = [&]() -> std::expected<chain::Integrity, JournalError> {
          if (i % 2 == 0) return journal.verify();
          auto summary = journal.summary();
          if (!summary) return std::unexpected(summary.error());
          return summary->integrity;
        }();
        if (!report || !report->ok || report->records < seen) {
          faults[r] = report ? json::write(report->to_json()) : report.error().display();
          return;
        }
        seen = report->records;
      }
    });
  for (int n = 1; n <= kRuns; ++n) ASSERT_TRUE(journal.append(testing::strategy_run(n), std::nullopt));
  done = true;
  readers.clear();
  for (const auto& fault : faults) EXPECT_EQ(fault, "");
  auto report = journal.verify();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->records, kRuns + 1u);
}

}  // namespace
}  // namespace qv
