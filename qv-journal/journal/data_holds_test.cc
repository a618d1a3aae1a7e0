/*
 * Checks both directions of the reserved params: a table of well and badly formed params goes
 * through data_holds, then data_hold_params writes holds that data_holds must read back unchanged.
 */
#include "qv-journal/journal/data_holds.h"

#include <gtest/gtest.h>

namespace qv::lab {
namespace {

using pyjson::PyJson;

TEST(DataHolds, ReadsTheReservedParams) {
  // 18446744073709551616 is 2^64, one past the largest count, so it reads as 1, as do 0, a string
  // and a float. Of a repeated name the first pair counts, and the survivors flag counts by its
  // presence, even when false.
  struct Case {
    pyjson::Object params;
    std::uint64_t dead;
    bool survivors;
  } cases[] = {
      {{{"n", PyJson::from(3)}}, 0, false},
      {{{"_lab_dead_held", PyJson::from(0)}}, 1, false},
      {{{"_lab_dead_held", PyJson::from(7)}}, 7, false},
      {{{"_lab_dead_held", PyJson::from(-3)}}, 1, false},
      {{{"_lab_dead_held", PyJson::integer_text("18446744073709551616")}}, 1, false},
      {{{"_lab_dead_held", PyJson::str("5")}}, 1, false},
      {{{"_lab_dead_held", PyJson::number(5.0)}}, 1, false},
      {{{"_lab_dead_held", PyJson::from(4)}, {"_lab_dead_held", PyJson::from(9)}}, 4, false},
      {{{"_lab_survivors_only", PyJson::boolean(false)}}, 0, true},
  };
  for (const auto& c : cases) {
    DataHolds h = data_holds(c.params);
    EXPECT_EQ(h.dead_held, c.dead);
    EXPECT_EQ(h.survivors_only, c.survivors);
  }
}

TEST(DataHolds, WritesWhatReadsBack) {
  EXPECT_TRUE(data_hold_params({}).empty());
  pyjson::Object written = data_hold_params({12, true});
  pyjson::Object want{{"_lab_dead_held", PyJson::from(12)}, {"_lab_survivors_only", PyJson::boolean(true)}};
  EXPECT_EQ(written, want);
  DataHolds back = data_holds(written);
  EXPECT_EQ(back.dead_held, 12u);
  EXPECT_TRUE(back.survivors_only);
}

}  // namespace
}  // namespace qv::lab
