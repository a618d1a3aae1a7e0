// The returns check keeps what it read of each returns file between views:
// an edit that keeps the file's size and modification time, a replacement
// through a rename, a removal, a link, and a journal that now records
// another hash are each seen by the next view, with a clock that makes
// every stamp trusted at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts bytes in place of the file's (the same inode when it stays a file)
// with its old modification time, as `touch -r` would.
void replace_keeping_mtime(const fs::path& file, const std::string& bytes, bool by_rename) {
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  if (by_rename) {
    testing::write_file(file.string() + ".new", bytes);
    fs::rename(file.string() + ".new", file);
  } else {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class ReturnsSeen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "project");
    for (int n = 1; n <= 3; ++n) {
      NewRun run = testing::strategy_run(n);
      run.returns.values = {0.01, -0.02, 0.03 + 0.001 * n};
      auto appended = journal.append(run, std::nullopt);
      ASSERT_TRUE(appended);
      ids.push_back(appended->entry.run_id);
      files.push_back(journal.returns_folder() / (ids.back() + ".parquet"));
      bytes.push_back(testing::read_file(files.back()));
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    ASSERT_NE(bytes[0], bytes[1]);
  }

  // The details of the report's problems, from two views one after another.
  std::vector<std::string> details() {
    std::vector<std::string> out;
    for (int view = 0; view < 2; ++view) {
      auto report = journal.verify();
      EXPECT_TRUE(report);
      if (!report) return out;
      std::vector<std::string> seen;
      for (const auto& p : report->problems) seen.push_back(p.detail);
      if (view == 1) {
        EXPECT_EQ(seen, out) << "the second view";
      }
      out = std::move(seen);
    }
    return out;
  }

  std::string fault(int run, const std::string& why) const {
    return "returns file of run " + std::to_string(run) + " (" + ids[run - 1] + "): " + why;
  }

  testing::ClockAhead clock;
  sys::ScopedOs os{clock};
  testing::TempDir tmp;
  const Journal journal{tmp / "project", tmp / "anchors"};
  std::vector<std::string> ids;
  std::vector<fs::path> files;
  std::vector<std::string> bytes;
};

TEST_F(ReturnsSeen, EveryViewSeesTheFilesAsTheyAreNow) {
  const std::string mismatch = "it does not match the run's returns hash";
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> want;
  } steps[] = {
      {"untouched", [] {}, {}},
      {"another run's bytes in place, the old mtime put back",
       [&] { replace_keeping_mtime(files[1], bytes[0], false); }, {fault(2, mismatch)}},
      {"its own bytes in place again", [&] { replace_keeping_mtime(files[1], bytes[1], false); }, {}},
      {"another run's bytes through a rename, the old mtime put back",
       [&] { replace_keeping_mtime(files[1], bytes[0], true); }, {fault(2, mismatch)}},
      {"its own bytes through a rename", [&] { replace_keeping_mtime(files[1], bytes[1], true); }, {}},
      {"removed", [&] { fs::remove(files[2]); }, {fault(3, "No such file or directory (os error 2)")}},
      {"a link to a copy",
       [&] {
         testing::write_file(tmp / "copy", bytes[2]);
         fs::create_symlink(tmp / "copy", files[2]);
       },
       {fault(3, "it is not a regular file")}},
      {"a file again",
       [&] {
         fs::remove(files[2]);
         fs::rename(tmp / "copy", files[2]);
       },
       {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The kernel's clock moves on between the stamps of two edits.
    std::this_thread::sleep_for(20ms);
    step.change();
    EXPECT_EQ(details(), step.want);
  }
}

TEST_F(ReturnsSeen, AFileIsCheckedAgainstTheHashTheJournalRecordsNow) {
  EXPECT_EQ(details(), std::vector<std::string>{});
  // The first run's line now records the second run's hash, the same length.
  std::string text = testing::read_file(journal.file());
  auto ret_of = [&](std::size_t line_start) {
    const std::size_t at = text.find("\"ret\":\"", line_start) + 7;
    return std::pair(at, text.substr(at, 71));
  };
  const std::size_t second_line = text.find('\n') + 1;
  const auto [first_at, first_ret] = ret_of(0);
  const auto second_ret = ret_of(second_line).second;
  ASSERT_NE(first_ret, second_ret);
  text.replace(first_at, 71, second_ret);
  testing::write_file(journal.file(), text);

  const auto got = details();
  EXPECT_NE(std::find(got.begin(), got.end(), fault(1, "it does not match the run's returns hash")), got.end())
      << ::testing::PrintToString(got);
}

}  // namespace
}  // namespace qv
