/*
 * Checks that a held key's time can only go down, and that a new key at the cap drops all the
 * others.
 */
#include "quorvel-engine/core/job_times.h"

#include <gtest/gtest.h>

namespace qv::core {
namespace {

using std::chrono::seconds;

TEST(JobTimes, KeepsTheShortestTimeOfEachKey) {
  JobTimes times;
  EXPECT_EQ(times.record("s", "c", seconds(12)), seconds(12));
  EXPECT_EQ(times.record("s", "c", seconds(9)), seconds(9));
  // The slower run is answered with the stored 9 s, not its own 15 s.
  EXPECT_EQ(times.record("s", "c", seconds(15)), seconds(9));
  EXPECT_EQ(times.record("s", "other", seconds(15)), seconds(15)) << "keys are pairs";
  EXPECT_EQ(times.for_confirm("s", "c", seconds(1)), seconds(9));
  EXPECT_EQ(times.for_confirm("never", "c", seconds(30)), seconds(30));
}

TEST(JobTimes, ANewKeyOverTheCapEmptiesTheTable) {
  JobTimes times;
  for (std::size_t i = 0; i < JobTimes::kMaxKeys; ++i) times.record(std::to_string(i), "c", seconds(1));
  // This key is already among the 4096, so the full table stays as it is.
  times.record("0", "c", seconds(1));
  EXPECT_EQ(times.size(), JobTimes::kMaxKeys) << "a known key never clears";
  times.record("new", "c", seconds(2));
  EXPECT_EQ(times.size(), 1u);
  // The 1 s stored for this key went with the clearing, so the fallback comes back.
  EXPECT_EQ(times.for_confirm("0", "c", seconds(5)), seconds(5));
}

}  // namespace
}  // namespace qv::core
