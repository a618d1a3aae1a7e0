/*
 * Feeds small CSV texts held in memory to both parse functions. The records carry just an origin,
 * a boundary and a data path, which is enough to choose between the first-sight and harness rules
 * and to name the format.
 */
#include "qv-journal/vault/slice_parse.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::vault {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;
// January 2, 2024 is 19724 days after January 1, 1970.
constexpr std::int64_t kJan2 = 19724 * kDay;  // 2024-01-02

SliceRecord record(Origin origin, std::int64_t boundary, std::string path = "prices/daily.csv") {
  SliceRecord r;
  r.origin = origin;
  r.boundary_ns = boundary;
  r.data_path = std::move(path);
  return r;
}

const std::string kOne = "date,close\n2024-01-01,1\n2024-01-02,2\n2024-01-03,3\n";

TEST(SliceParse, ASingleSymbolCopyLoadsAsData) {
  auto parsed = parse_bytes(record(Origin::first_sight, kJan2), kOne);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dataset.symbols(), std::vector<std::string>{"data"});
  EXPECT_EQ(parsed->prepared.times.size(), 3u);
}

TEST(SliceParse, TheVisibleRowsEndAtTheBoundaryBar) {
  auto visible = parse_visible(record(Origin::first_sight, kJan2), kOne);
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->visible_rows, 1u);
  // One nanosecond past January 2 the search lands on the January 3 bar, which isn't equal to the
  // boundary.
  EXPECT_EQ(parse_visible(record(Origin::first_sight, kJan2 + 1), kOne).error(), data_changed())
      << "a boundary between two bars";
  // The same boundary passes for a harness slice, where it isn't looked at.
  auto harness = parse_visible(record(Origin::harness, kJan2 + 1), kOne);
  ASSERT_TRUE(harness);
  EXPECT_EQ(harness->visible_rows, 3u) << "every row of a harness slice is visible";
}

TEST(SliceParse, AnUnreadableCopyIsDataChanged) {
  EXPECT_EQ(parse_bytes(record(Origin::first_sight, kJan2), "close\n1\n").error(), data_changed());
  // The text is good CSV, but the name ends in .parquet, so it can't be read as that format.
  EXPECT_EQ(parse_bytes(record(Origin::first_sight, kJan2, "p.parquet"), kOne).error(), data_changed());
}

TEST(SliceParse, AWideHarnessFileKeepsItsSymbolsInColumnOrder) {
  // The names are out of alphabetical order, so sorted symbols would fail the test, and aaa has no
  // value in either row.
  const std::string wide = "date,bbb,aaa,ccc\n2024-01-01,1,,3\n2024-01-02,2,,4\n";
  auto parsed = parse_bytes(record(Origin::harness, kJan2), wide);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dataset.symbols(), (std::vector<std::string>{"bbb", "aaa", "ccc"}));
  const auto& aaa = parsed->dataset.frames[1].second;
  ASSERT_NE(aaa.column("close"), nullptr);
  ASSERT_EQ(aaa.column("close")->size(), 2u);
  EXPECT_TRUE(std::isnan((*aaa.column("close"))[0]));
}

}  // namespace
}  // namespace qv::vault
