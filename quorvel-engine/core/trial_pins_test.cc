/*
 * Reads pins from an unsorted object, an empty one and one that holds a number.
 */
#include "quorvel-engine/core/trial_pins.h"

#include <gtest/gtest.h>

namespace qv::ledger_record {
namespace {

TEST(TrialPinsTest, PinsReadInPathOrderAndANonStringIsRefused) {
  auto pins = trial_pins(json::Object{{"z.py", "11"}, {"a.py", "22"}});
  ASSERT_TRUE(pins);
  EXPECT_EQ(*pins, (std::map<std::string, std::string>{{"a.py", "22"}, {"z.py", "11"}}));
  EXPECT_TRUE(trial_pins(json::Object{})->empty());

  // The valid b.py stands before the number, so this shows that one bad value fails the whole
  // read.
  auto refused = trial_pins(json::Object{{"b.py", "33"}, {"a.py", 5}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), JournalError::invalid("module_sha256 holds a non-string"));
}

}  // namespace
}  // namespace qv::ledger_record
