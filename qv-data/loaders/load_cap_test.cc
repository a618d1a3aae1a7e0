// The row cap at its full size: a file of exactly the cap loads, one more
// row is refused with both numbers.
#include <gtest/gtest.h>

#include "qv-data/loaders/load.h"

namespace qv::loaders {
namespace {

TEST(LoadCaps, FullSizeRowCap) {
  constexpr std::string_view kRow = "20240102,1\n";
  std::string csv = "date,close\n";
  csv.reserve(csv.size() + (kRowCap + 1) * kRow.size());
  for (std::uint64_t i = 0; i < kRowCap; ++i) csv += kRow;

  auto full = load_ohlcv_bytes(csv, "big.csv", {}, kRowCap, kColumnCap);
  ASSERT_TRUE(full) << full.error().message;
  ASSERT_EQ(full->frames.size(), 1u);
  EXPECT_EQ(full->frames[0].second.index.values.size(), kRowCap);
  EXPECT_EQ(full->frames[0].second.index.values.back(), 19724 * 86'400'000'000'000);  // 2024-01-02

  csv += kRow;
  auto over = load_ohlcv_bytes(csv, "big.csv", {}, kRowCap, kColumnCap);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "the file has 5000001 rows; the limit is 5000000");
}

}  // namespace
}  // namespace qv::loaders
