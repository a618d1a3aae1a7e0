#include "quorvel-engine/lab/stored_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/cc/temp_dir.h"

namespace qv::ideas {
namespace {

constexpr std::uint64_t kMiB4 = 4'194'304;

TEST(StoredBytes, LinkedCopiesCountFourMiBAndEverythingElseItsLength) {
  testing::TempDir tmp;
  const auto slices = tmp / "slices";
  // A first-sight slice: its data copy is real, counted at its size.
  tmp.write("slices/a/data.csv", std::string(1000, 'x'));
  tmp.write("slices/a/refs.bin", std::string(24, 'r'));
  tmp.write("slices/a/slice.json", std::string(300, 'j'));
  // A harness slice: its data entries are links to the user's file, whatever they hold.
  tmp.write("slices/b/visible.csv", std::string(50, 'v'));
  tmp.write("slices/b/data.parquet", std::string(7, 'p'));
  std::filesystem::create_symlink("/nonexistent/far/away.csv", slices / "b" / "data.csv");
  tmp.write("slices/b/database.txt", std::string(11, 'd'));  // "data" but not "data."
  tmp.write("slices/b/data", std::string(3, 'n'));           // too short to be a copy
  // A link in place of a file counts its own length, never its target's.
  tmp.write("big.csv", std::string(5000, 'b'));
  std::filesystem::create_directories(slices / "c");
  std::filesystem::create_symlink(tmp / "big.csv", slices / "c" / "refs.bin");
  // A stray file beside the slice folders is not a slice.
  tmp.write("slices/stray", std::string(9000, 's'));

  const std::uint64_t a = 1000 + 24 + 300;
  const std::uint64_t b = 50 + 2 * kMiB4 + 11 + 3;
  const std::uint64_t c = (tmp / "big.csv").native().size();
  EXPECT_EQ(stored_bytes(slices), a + b + c);
}

TEST(StoredBytes, AFolderThatCannotBeListedCountsNothing) {
  testing::TempDir tmp;
  EXPECT_EQ(stored_bytes(tmp / "missing"), 0u);
  tmp.write("file", "x");
  EXPECT_EQ(stored_bytes(tmp / "file"), 0u);
}

}  // namespace
}  // namespace qv::ideas
