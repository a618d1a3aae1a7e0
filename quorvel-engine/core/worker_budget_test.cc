/*
 * Covers the split of cores and memory between leases, their return, the size estimates and the
 * parsing of the cap. The tests use small budgets made by hand, so the machine they run on does
 * not matter.
 */
#include "quorvel-engine/core/worker_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qv::core {
namespace {

constexpr std::uint64_t kMiB = 1ULL << 20;

TEST(WorkerBudget, ALeaseTakesWhatTheCoresAndTheMemoryHold) {
  // In the first case memory would hold 33 workers of 300 MiB, so the 16 cores decide. In the
  // second, 10 workers of 1,000 MiB fill the memory exactly, which is still allowed.
  struct Case {
    std::size_t cores;
    std::uint64_t memory, per_worker;
    std::size_t wanted, workers;
  } cases[] = {
      {16, 10'000 * kMiB, 300 * kMiB, 200, 16},  // the cores bound
      {16, 10'000 * kMiB, 1'000 * kMiB, 200, 10},  // the memory bounds
      {16, 10'000 * kMiB, 300 * kMiB, 3, 3},     // the runs bound
      {16, 0, 300 * kMiB, 200, 1},               // memory unknown: one at a time
      {16, 100 * kMiB, 300 * kMiB, 200, 1},      // not even one fits: still one
      {1, 10'000 * kMiB, 300 * kMiB, 200, 1},
      {16, 10'000 * kMiB, UINT64_MAX, 200, 1},   // no overflow
      {16, 10'000 * kMiB, 300 * kMiB, 0, 1},
  };
  for (const auto& c : cases) {
    WorkerBudget budget(c.cores, c.memory);
    EXPECT_EQ(budget.take(c.wanted, c.per_worker).workers(), c.workers) << c.cores << " " << c.per_worker;
  }
}

TEST(WorkerBudget, LeasesShareTheBudgetAndGiveItBack) {
  WorkerBudget budget(8, 10'000 * kMiB);
  {
    const auto first = budget.take(5, 100 * kMiB);
    EXPECT_EQ(first.workers(), 5u);
    const auto second = budget.take(5, 100 * kMiB);
    EXPECT_EQ(second.workers(), 3u);
    // Nothing is left, but a request still runs, one run at a time.
    const auto third = budget.take(5, 100 * kMiB);
    EXPECT_EQ(third.workers(), 1u);
    {
      // The optional lets the moved-from lease be destroyed while `again` is still alive.
      std::optional<WorkerBudget::Lease> moved(budget.take(2, 100 * kMiB));
      WorkerBudget::Lease again(std::move(*moved));
      moved.reset();  // the moved-from lease gives nothing back
      EXPECT_EQ(again.workers(), 1u);
    }
  }
  // All leases above have ended, so the full 8 are free. Had the moved-from lease given its share
  // back as well, the totals would have wrapped below zero and this would not be 8.
  EXPECT_EQ(budget.take(20, 100 * kMiB).workers(), 8u);
  // Memory held by one lease bounds the next.
  WorkerBudget memory(16, 1'000 * kMiB);
  const auto big = memory.take(2, 400 * kMiB);
  EXPECT_EQ(big.workers(), 2u);
  // The first lease holds 800 of 1,000 MiB, which leaves room for two workers of 100 MiB despite
  // 14 free cores.
  EXPECT_EQ(memory.take(16, 100 * kMiB).workers(), 2u);
}

TEST(WorkerBudget, WorkerBytesAndDataBytes) {
  EXPECT_EQ(worker_bytes(0), 256 * kMiB);
  EXPECT_EQ(worker_bytes(10 * kMiB), 256 * kMiB + 80 * kMiB);
  // Eight copies of this size exceed 64 bits, so the result stays at the maximum.
  EXPECT_EQ(worker_bytes(UINT64_MAX / 4), UINT64_MAX);
  Dataset data;
  frame::Frame a, b;
  a.index.values = {1, 2, 3};
  a.columns = {{"open", {1, 2, 3}}, {"close", {1, 2, 3}}};
  b.index.values = {1, 2};
  b.columns = {{"close", {1, 2}}};
  data.frames = {{"A", a}, {"B", b}};
  // The times count as one more column: 3 rows by 3 and 2 rows by 2 make 13 cells, or 104 bytes.
  EXPECT_EQ(data_bytes(data), (3 * 3 + 2 * 2) * 8u);
}

// Leading zeros are accepted, but they count towards the length limit.
TEST(WorkerBudget, TheCapIsAWholeNumberFromOne) {
  struct Case {
    const char* text;
    std::optional<std::size_t> cap;
  } cases[] = {{"1", 1}, {"16", 16}, {"007", 7}, {"0", std::nullopt}, {"", std::nullopt}, {"-2", std::nullopt},
               {"+2", std::nullopt}, {" 2", std::nullopt}, {"2x", std::nullopt}, {"1e3", std::nullopt},
               {"9999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(worker_cap(c.text), c.cap) << c.text;
}

}  // namespace
}  // namespace qv::core
