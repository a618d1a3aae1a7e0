/*
 * Checks gap counts in memory and on disk, with a temporary folder or none. The table is shared by
 * all tests of the process, and they stay apart because the folder and the text are both part of
 * the key.
 */
#include "quorvel-engine/core/ledger_gaps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/cc/temp_dir.h"

namespace qv::ledger_record {
namespace {

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LedgerGaps, CountsSurviveTheProcessAndNeverGoBack) {
  testing::TempDir dir;
  Gaps gaps{dir / "ledger-gaps"};
  const std::string key = gaps.key("/projects/one");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, gaps.key("/projects/two"));
  EXPECT_NE(key, Gaps{dir / "other"}.key("/projects/one"));
  for (int i = 0; i < 3; ++i) gaps.mark("/projects/one");
  EXPECT_EQ(file_text(dir / "ledger-gaps" / (key + ".gap")), "3\n");
  EXPECT_EQ(gaps.on_disk(key), 3u);
  {
    // Another process starts its table at 0 but writes the file's count plus one.
    std::lock_guard guard(memory().lock);
    // Leaves 0 in memory and 3 in the file. The guard's block must end before the next mark, which
    // locks the same mutex.
    memory().counts.erase(key);
  }
  // Memory rises to 1 and the file holds 3, so 4 is written.
  gaps.mark("/projects/one");
  EXPECT_EQ(file_text(dir / "ledger-gaps" / (key + ".gap")), "4\n");
}

TEST(LedgerGaps, MalformedFilesCountAsZero) {
  testing::TempDir dir;
  Gaps gaps{dir.path()};
  const std::string key = gaps.key("p");
  // White space at the ends and one plus sign are accepted. A minus, a space between digits and a
  // number too large for 64 bits are not.
  struct Case {
    std::string text;
    std::uint64_t count;
  } cases[] = {{"abc", 0}, {"", 0}, {"+", 0}, {"-3", 0}, {" +7\n", 7}, {"99999999999999999999", 0}, {"12 3", 0}};
  for (const auto& c : cases) {
    dir.write(key + ".gap", c.text);
    EXPECT_EQ(gaps.on_disk(key), c.count) << c.text;
  }
  // A malformed file does not block later counts: it reads as 0 and the bump replaces it.
  dir.write(key + ".gap", "abc");
  gaps.bump(key);
  EXPECT_GE(gaps.on_disk(key), 1u);
}

TEST(LedgerGaps, WithoutAFolderOnlyTheTableCounts) {
  Gaps gaps{std::nullopt};
  const std::string key = gaps.key("no-folder-project");
  gaps.bump(key);
  gaps.bump(key);
  EXPECT_EQ(gaps.on_disk(key), 0u);
  // Taken only after the bumps, which lock the same mutex themselves.
  std::lock_guard guard(memory().lock);
  EXPECT_EQ(memory().counts[key], 2u);
}

}  // namespace
}  // namespace qv::ledger_record
