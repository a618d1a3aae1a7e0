/*
 * Runs write_hint and read_hints in a fresh temporary project for each scenario, and often
 * compares the file's exact bytes as well as the parsed hints. Small numbers become fingerprints
 * through fp, so the order and age of hints can be read from the expected values. Inode numbers
 * show whether a file was replaced, and the last test puts parallel writers on one project to
 * exercise the lock.
 */
#include "quorvel-engine/backtest/data_hints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/cc/temp_dir.h"

namespace qv::backtest {
namespace {

// Zeros on the left keep the length at 64: fp(7) is 63 zeros and a 7. Decimal digits are valid hex
// digits, and different numbers give different fingerprints.
std::string fp(int i) {
  std::string hex = std::to_string(i);
  return "sha256:" + std::string(64 - hex.size(), '0') + hex;
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DataHints, MakesTheFolderAndKeepsOneHintPerFingerprintNewestLast) {
  testing::TempDir root;
  ASSERT_TRUE(write_hint(root.path(), fp(1), "a.csv"));
  // Comparing raw text pins the key order and the lack of spaces, which the unchanged-file
  // shortcut in write_hint depends on.
  EXPECT_EQ(file_text(root / ".quorvel/data-hints.json"),
            R"({"v":1,"hints":[{"fingerprint":")" + fp(1) + R"(","path":"a.csv"}]})");
  ASSERT_TRUE(write_hint(root.path(), fp(2), "data/b.parquet"));
  // Fingerprint 1 returns under a new path, so its old entry goes and three writes leave two
  // hints, with this one last.
  ASSERT_TRUE(write_hint(root.path(), fp(1), "moved/a.csv"));
  auto hints = read_hints(root.path());
  ASSERT_TRUE(hints) << hints.error();
  ASSERT_EQ(hints->size(), 2u);
  EXPECT_EQ((*hints)[0].path, "data/b.parquet");
  EXPECT_EQ((*hints)[1].fingerprint, fp(1));
  EXPECT_EQ((*hints)[1].path, "moved/a.csv");
}

TEST(DataHints, TheSixtyFifthDropsTheOldest) {
  testing::TempDir root;
  // Numbers 0 to 64 make 65 writes, one over the cap. The last write pushes out fp(0), which
  // leaves fp(1) at the front.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(write_hint(root.path(), fp(i), "d" + std::to_string(i) + ".csv"));
  auto hints = read_hints(root.path());
  ASSERT_TRUE(hints);
  ASSERT_EQ(hints->size(), 64u);
  EXPECT_EQ(hints->front().fingerprint, fp(1));
  EXPECT_EQ(hints->back().fingerprint, fp(64));
}

TEST(DataHints, RefusalsLeaveTheFileAsItWas) {
  testing::TempDir root;
  // write_hint could never produce this text itself, so a refusal that touched the file would
  // show.
  root.write(".quorvel/data-hints.json", "not json");
  struct Case {
    std::string fingerprint, path, error;
  } cases[] = {
      {"sha256:" + std::string(64, 'A'), "a.csv", "fingerprint is not sha256:<64 hex digits>"},
      {std::string(64, '0'), "a.csv", "fingerprint is not sha256:<64 hex digits>"},
      {fp(1), "../a.csv", R"(not a plain project data path: "../a.csv")"},
      {fp(1), "./a.csv", R"(not a plain project data path: "./a.csv")"},
      {fp(1), "/a.csv", R"(not a plain project data path: "/a.csv")"},
      {fp(1), "a.txt", R"(not a plain project data path: "a.txt")"},
  };
  for (const auto& c : cases) {
    auto r = write_hint(root.path(), c.fingerprint, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(file_text(root / ".quorvel/data-hints.json"), "not json");
  }
  // Text that is not a hint file is replaced by the one new hint.
  ASSERT_TRUE(write_hint(root.path(), fp(3), "a.csv"));
  EXPECT_EQ(read_hints(root.path())->size(), 1u);
}

// Builds the same compact form as hints_text and has to change with it; otherwise the case that
// expects no replacement would fail.
std::string hint_text(const std::vector<std::pair<int, std::string>>& hints) {
  std::string text = R"({"v":1,"hints":[)";
  for (std::size_t i = 0; i < hints.size(); ++i)
    text += std::string(i ? "," : "") + R"({"fingerprint":")" + fp(hints[i].first) + R"(","path":")" + hints[i].second +
            R"("})";
  return text + "]}";
}

// Zero stands for a failed stat, which is why the test asserts a nonzero inode before it compares.
ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DataHints, AFileThatAlreadyEndsWithTheHintIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::string before;
    int fingerprint;
    std::string path;
    std::string after;
    bool replaced;
  } cases[] = {
      {"the same hint last", hint_text({{1, "a.csv"}, {2, "b.csv"}}), 2, "b.csv",
       hint_text({{1, "a.csv"}, {2, "b.csv"}}), false},
      {"the same hint, not last", hint_text({{2, "b.csv"}, {1, "a.csv"}}), 2, "b.csv",
       hint_text({{1, "a.csv"}, {2, "b.csv"}}), true},
      {"the fingerprint under another path", hint_text({{2, "b.csv"}}), 2, "c.csv", hint_text({{2, "c.csv"}}), true},
      {"the same hints, not compact", R"({"v": 1, "hints": [{"fingerprint": ")" + fp(2) + R"(", "path": "b.csv"}]})", 2,
       "b.csv", hint_text({{2, "b.csv"}}), true},
  };
  for (const auto& c : cases) {
    testing::TempDir root;
    const auto file = root / ".quorvel/data-hints.json";
    root.write(".quorvel/data-hints.json", c.before);
    const ino_t before = inode_of(file);
    ASSERT_NE(before, 0u) << c.what;
    ASSERT_TRUE(write_hint(root.path(), fp(c.fingerprint), c.path)) << c.what;
    EXPECT_EQ(file_text(file), c.after) << c.what;
    // Equal text cannot show whether a write took place, so the inode decides. This works only
    // while a replacement puts a new file under the name instead of writing into the old one.
    EXPECT_EQ(inode_of(file) != before, c.replaced) << c.what;
  }
}

TEST(DataHints, ConcurrentWritersDropNoHint) {
  testing::TempDir root;
  // 8 writers with 6 hints each make 48, below the cap of 64, so a missing hint means a lost
  // update and not trimming. Raising either number past the cap would break the final count.
  constexpr int kWriters = 8, kEach = 6;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&root, w] {
      for (int i = 0; i < kEach; ++i) {
        // Each writer gets its own range, for example 12 to 17 for writer 2, so no two threads
        // write the same fingerprint.
        int n = w * kEach + i;
        EXPECT_TRUE(write_hint(root.path(), fp(n), "d" + std::to_string(n) + ".csv"));
      }
    });
  for (auto& t : writers) t.join();
  auto hints = read_hints(root.path());
  ASSERT_TRUE(hints);
  EXPECT_EQ(hints->size(), static_cast<std::size_t>(kWriters * kEach));
}

}  // namespace
}  // namespace qv::backtest
