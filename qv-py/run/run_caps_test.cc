/*
 * Runs caps_from over tables of machines and settings, handing the settings in as plain strings so
 * that the process environment plays no part. Each row gives the caps wanted and whether a note on
 * an ignored setting is due; the exact wording of the note is checked separately after each loop.
 */
#include "qv-py/run/run_caps.h"

#include <gtest/gtest.h>

namespace qv::parent {
namespace {

TEST(RunCaps, FromTheBudgetAndTheCoresUnlessSet) {
  constexpr std::uint64_t kBudget = 10'307'921'510;  // 40 % of 24 GiB
  // The rows with 15 and 40 cores sit on either side of the floor: 15 × 16 = 240 is raised to 256,
  // while 40 × 16 = 640 stands. A budget of 0 must leave memory without a cap unless a setting
  // gives one.
  const struct {
    std::uint64_t budget;
    std::size_t cores;
    const char* memory;
    const char* threads;
    std::optional<std::uint64_t> want_memory;
    std::uint32_t want_threads;
    bool said;
  } cases[] = {
      {kBudget, 2, nullptr, nullptr, kBudget, 256, false},
      {kBudget, 15, nullptr, nullptr, kBudget, 256, false},
      {kBudget, 40, nullptr, nullptr, kBudget, 640, false},
      {0, 2, nullptr, nullptr, std::nullopt, 256, false},
      {kBudget, 2, "384", "64", 384ULL << 20, 64, false},
      {0, 2, "65536", nullptr, 64ULL << 30, 256, false},
      {kBudget, 2, "0", "-3", kBudget, 256, true},
      {kBudget, 2, "12G", "", kBudget, 256, true},
      {kBudget, 2, nullptr, "4000001", kBudget, 256, true},
  };
  for (const auto& c : cases) {
    std::string said;
    const protocol::RunLimits caps = caps_from(c.budget, c.cores, c.memory, c.threads, nullptr, said);
    EXPECT_EQ(caps.memory, c.want_memory) << c.memory;
    EXPECT_EQ(caps.threads, c.want_threads) << c.threads;
    EXPECT_EQ(caps.disk, kDefaultDiskCap);
    EXPECT_EQ(!said.empty(), c.said) << said;
  }
  std::string said;
  // Pins the whole line, with its newline, since the loop sees only whether something was said.
  caps_from(kBudget, 2, "12G", nullptr, nullptr, said);
  EXPECT_EQ(said, "quorvel-engine: QUORVEL_RUN_MEMORY_MIB=12G is not a whole number from 1; the default cap holds\n");
}

TEST(RunCaps, DiskFromItsSettingUnlessIgnored) {
  // "1048576" MiB is 2^20 << 20, or 2^40 bytes. An empty string counts as set but invalid, unlike
  // null, so it must leave a note.
  const struct {
    const char* disk;
    std::uint64_t want;
    bool said;
  } cases[] = {
      {nullptr, 1ULL << 30, false}, {"64", 64ULL << 20, false}, {"1048576", 1ULL << 40, false},
      {"0", 1ULL << 30, true},      {"1.5", 1ULL << 30, true},  {"", 1ULL << 30, true},
  };
  for (const auto& c : cases) {
    std::string said;
    // Memory and threads stay unset, so a note can come only from the disk setting.
    const protocol::RunLimits caps = caps_from(1ULL << 30, 2, nullptr, nullptr, c.disk, said);
    EXPECT_EQ(caps.disk, c.want) << c.disk;
    EXPECT_EQ(!said.empty(), c.said) << said;
  }
  std::string said;
  caps_from(1ULL << 30, 2, nullptr, nullptr, "2G", said);
  EXPECT_EQ(said, "quorvel-engine: QUORVEL_RUN_DISK_MIB=2G is not a whole number from 1; the default cap holds\n");
}

}  // namespace
}  // namespace qv::parent
