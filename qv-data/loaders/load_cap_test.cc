// The caps at their full size: a file of exactly the cap loads, one more row
// or column is refused with both numbers.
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

// The column cap holds for CSV as for Parquet, whether the text is read whole
// (small, or quoted) or in blocks (large and quote-free).
TEST(LoadCaps, CsvColumnCap) {
  auto wide_csv = [](std::size_t prices, std::size_t rows) {
    std::string csv = "date";
    for (std::size_t j = 0; j < prices; ++j) csv += ",S" + std::to_string(j);
    csv += '\n';
    std::string row = "2024-01-02";
    for (std::size_t j = 0; j < prices; ++j) row += ",1.5";
    row += '\n';
    for (std::size_t i = 0; i < rows; ++i) csv += row;
    return csv;
  };
  for (std::size_t rows : {2, 800}) {  // 800 rows of 1,000 prices pass 2 MiB: read in blocks
    SCOPED_TRACE(rows);
    auto full = load_ohlcv_bytes(wide_csv(kColumnCap - 1, rows), "wide.csv", {}, kRowCap, kColumnCap);
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->frames.size(), kColumnCap - 1);
    EXPECT_EQ(full->meta.layout, "wide");

    auto over = load_ohlcv_bytes(wide_csv(kColumnCap, rows), "wide.csv", {}, kRowCap, kColumnCap);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "the file has 1001 columns; the limit is 1000");
  }
}

}  // namespace
}  // namespace qv::loaders
