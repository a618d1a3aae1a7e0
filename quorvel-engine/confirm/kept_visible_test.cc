/*
 * Checks which slice fields select a kept count and that a later count replaces an earlier one.
 * The store outlives a test, so the first expectation holds only while no other test in the
 * process has stored this slice's key.
 */
#include "quorvel-engine/confirm/kept_visible.h"

#include <gtest/gtest.h>

#include "qv-journal/vault/vault_fixture.h"

namespace qv::shot {
namespace {

TEST(KeptVisibleTest, TheLastCountOfASliceKeyIsKept) {
  vault::SliceRecord slice = testing::sample_record(std::string(32, '7'));
  EXPECT_EQ(kept_visible(slice), std::nullopt);
  keep_visible(slice, 3);
  keep_visible(slice, 5);
  EXPECT_EQ(kept_visible(slice), 5u);
  vault::SliceRecord moved = slice;
  moved.boundary_ns += 1;
  EXPECT_EQ(kept_visible(moved), std::nullopt) << "another boundary is another key";
  moved = slice;
  moved.origin = vault::Origin::harness;
  EXPECT_EQ(kept_visible(moved), std::nullopt);
  moved = slice;
  moved.created_ns += 9;
  EXPECT_EQ(kept_visible(moved), 5u) << "only the key's fields count";
}

}  // namespace
}  // namespace qv::shot
