/*
 * Exercises the one-slot rules with made-up stamps and no files: what take accepts, what it drops,
 * and how the two kinds of read displace each other.
 */
#include "quorvel-engine/data/kept_load.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::lab {
namespace {

const sys::FileStamp kStamp{
    .device = 8, .inode = 42, .size = 1000, .modified = 5'000'000'000, .changed = 6'000'000'000};

// The dataset, table and findings stay empty because take compares only root, path and stamp.
DataRead read_of(std::string path, sys::FileStamp stamp = kStamp) {
  DataRead read;
  read.root = "/p";
  read.path = std::move(path);
  read.stamp = stamp;
  read.sha256 = std::string(64, 'a');
  return read;
}

TEST(KeptLoad, TheSameFileWithTheSameStampIsTakenOnce) {
  KeptLoad kept;
  kept.keep(read_of("prices.csv"));
  auto taken = kept.take("/p", "prices.csv", kStamp);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->sha256, std::string(64, 'a'));
  EXPECT_FALSE(kept.take("/p", "prices.csv", kStamp)) << "a read is handed on once";
}

// Changes one part of the key at a time. "./prices.csv" names the same file but is refused, since
// paths are compared as text.
TEST(KeptLoad, AnythingElseIsReadAfreshAndDropsTheKeptRead) {
  struct Case {
    const char* name;
    std::function<void(std::string&, std::string&, sys::FileStamp&)> change;
  };
  const Case cases[] = {
      {"another project", [](std::string& root, std::string&, sys::FileStamp&) { root = "/q"; }},
      {"another spelling of the path", [](std::string&, std::string& path, sys::FileStamp&) { path = "./prices.csv"; }},
      {"another device", [](std::string&, std::string&, sys::FileStamp& s) { s.device += 1; }},
      {"replaced by a rename", [](std::string&, std::string&, sys::FileStamp& s) { s.inode += 1; }},
      {"grown", [](std::string&, std::string&, sys::FileStamp& s) { s.size += 1; }},
      {"modified", [](std::string&, std::string&, sys::FileStamp& s) { s.modified += 1; }},
      {"rewritten to the same size and time", [](std::string&, std::string&, sys::FileStamp& s) { s.changed += 1; }},
  };
  for (const Case& c : cases) {
    KeptLoad kept;
    kept.keep(read_of("prices.csv"));
    std::string root = "/p", path = "prices.csv";
    sys::FileStamp now = kStamp;
    // Alters only the lookup; the kept read still has the original root, path and stamp.
    c.change(root, path, now);
    EXPECT_FALSE(kept.take(root, path, now)) << c.name;
    // Asks again with the matching key, which would succeed if the failed take had left the read
    // in place.
    EXPECT_FALSE(kept.take("/p", "prices.csv", kStamp)) << c.name << ": the kept read is dropped";
  }
}

TEST(KeptLoad, AReadOfAnotherFileReplacesTheKeptOne) {
  KeptLoad kept;
  kept.keep(read_of("prices.csv"));
  kept.keep(read_of("other.csv"));
  EXPECT_FALSE(kept.take("/p", "prices.csv", kStamp));
  // The failed take above emptied the slot, so both reads are kept again before checking that the
  // later one survived.
  kept.keep(read_of("prices.csv"));
  kept.keep(read_of("other.csv"));
  EXPECT_TRUE(kept.take("/p", "other.csv", kStamp));
}

TEST(KeptLoad, TheSlotHoldsOneReadOfEitherKind) {
  // The hash of b's tells this read from the a's that read_of fills in.
  const RunRead left{"/p", "prices.csv", kStamp, std::string(64, 'b'), nullptr};
  KeptLoad kept;
  kept.keep(read_of("prices.csv"));
  kept.leave(left);
  // This take finds the wrong kind and still empties the slot, which is why the run read is left
  // again below.
  EXPECT_FALSE(kept.take("/p", "prices.csv", kStamp)) << "a run read is never taken as data.load's";

  kept.leave(left);
  ASSERT_TRUE(kept.run_read("/p", "prices.csv"));
  // The second lookup succeeds only because the first one did not remove the read.
  EXPECT_EQ(kept.run_read("/p", "prices.csv")->sha256, std::string(64, 'b')) << "looked at, not taken";
  EXPECT_FALSE(kept.run_read("/q", "prices.csv"));
  EXPECT_FALSE(kept.run_read("/p", "./prices.csv"));

  kept.keep(read_of("prices.csv"));
  EXPECT_FALSE(kept.run_read("/p", "prices.csv")) << "data.load's next read replaces it";
  // Put back so that the take for another file, next, has a run read to drop.
  kept.leave(left);
  (void)kept.take("/p", "other.csv", kStamp);
  EXPECT_FALSE(kept.run_read("/p", "prices.csv")) << "so does the next backtest's load";
}

}  // namespace
}  // namespace qv::lab
