/*
 * Checks that joining, comparing and taking text cells keeps missing cells apart from empty ones.
 * Expected values are plain vectors of optional strings, so the packed form is held against one
 * with no shared buffer or offsets.
 */
#include "qv-data/table/text_cells.h"

#include <gtest/gtest.h>

#include "qv-data/table/column.h"

namespace qv::table {
namespace {

using Owned = std::vector<std::optional<std::string>>;

// Appending keeps each block's cells, shifting the later block's ends past
// the earlier bytes; empty text and missing stay distinct throughout.
TEST(TextCells, AppendKeepsCellsAndMissingMarks) {
  struct Case {
    const char* name;
    Owned first, second;
  };
  const Case cases[] = {
      {"both blocks hold text", {"ab", std::nullopt, ""}, {"cde", "", std::nullopt, "f"}},
      {"empty first block", {}, {"x", std::nullopt}},
      {"empty second block", {std::nullopt, "yz"}, {}},
      {"only missing", {std::nullopt}, {std::nullopt, std::nullopt}},
      {"only empty text", {""}, {"", ""}},
  };
  for (const auto& c : cases) {
    TextCells whole(c.first);
    whole.append(TextCells(c.second));
    Owned expected = c.first;
    expected.insert(expected.end(), c.second.begin(), c.second.end());
    EXPECT_EQ(whole, expected) << c.name;
    EXPECT_EQ(whole.to_strings(), expected) << c.name;
    Owned iterated;
    for (auto cell : whole) iterated.push_back(cell ? std::optional<std::string>(*cell) : std::nullopt);
    EXPECT_EQ(iterated, expected) << c.name;
  }
}

TEST(TextCells, EqualityTellsMissingFromEmpty) {
  // An empty cell and a missing one both add no bytes, so only the mark in their ends tells them
  // apart.
  EXPECT_NE(TextCells({""}), TextCells({std::nullopt}));
  EXPECT_NE(TextCells({""}), (Owned{std::nullopt}));
  EXPECT_NE(TextCells({"a"}), (Owned{"a", "b"}));
  EXPECT_NE(TextCells({"ab", "c"}), TextCells({"a", "bc"}));  // same bytes, other cuts
  EXPECT_EQ(TextCells({"ab", std::nullopt}), TextCells(Owned{"ab", std::nullopt}));
}

TEST(TextCells, WholeBuffersAndTakes) {
  // Bytes "xxAB" with cells "AB", missing (holding stray bytes), and "".
  TextCells parts = TextCells::from_parts("ABzz", {2, 4 | TextCells::kMissing, 4});
  // Cell 2 runs from the missing cell's end, with its mark masked off, to its own: 4 to 4, hence
  // empty. The stray "zz" lies under the missing cell and does not count in the comparison.
  EXPECT_EQ(parts, (Owned{"AB", std::nullopt, ""}));

  Column text = Column::Text{parts};
  // The picks are out of order and name row 0 twice, so the ends cannot be carried over as they
  // stand.
  Column picked = text.take(std::vector<std::size_t>{2, 0, 1, 0});
  EXPECT_EQ(picked.as<Column::Text>()->values, (Owned{"", "AB", std::nullopt, "AB"}));
  EXPECT_EQ(picked.keys(), (Owned{"", "AB", std::nullopt, "AB"}));
}

}  // namespace
}  // namespace qv::table
