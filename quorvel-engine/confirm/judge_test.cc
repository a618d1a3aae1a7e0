// Whether a slice's visible data can be judged: its visible symbols and
// their one grid of bar times.
#include "quorvel-engine/confirm/judge.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::judge {
namespace {

// A day in nanoseconds, the unit of the index values: 86,400 seconds times 10^9.
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kJan1 = 1'704'067'200'000'000'000;  // 2024-01-01

// Ten daily bars; NaN closes on the given days (0-based) of each symbol.
Dataset daily(const std::vector<std::pair<std::string, std::vector<int>>>& symbols) {
  Dataset d;
  for (const auto& [name, missing] : symbols) {
    frame::Frame f;
    std::vector<double> close;
    for (int day = 0; day < 10; ++day) {
      f.index.values.push_back(kJan1 + day * kDay);
      // A missing day keeps its row and gets a NaN close, so the symbols share the same index and
      // differ only in their closes.
      const bool gone = std::find(missing.begin(), missing.end(), day) != missing.end();
      close.push_back(gone ? NAN : 100.0 + day);
    }
    f.columns = {{"close", close}};
    d.frames.emplace_back(name, std::move(f));
  }
  return d;
}

TEST(Judgeable, OneVisibleSymbolIsJudgeableWhateverItsGrid) {
  // The boundary is 2024-01-21 and the last bar 2024-01-10, so the whole series lies before the
  // boundary.
  auto j = judgeable(kJan1 + 20 * kDay, vault::Origin::first_sight, daily({{"A", {2, 3}}}));
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_EQ(j->symbols, std::vector<std::string>{"A"});
  EXPECT_EQ(j->count, 1u);
  EXPECT_FALSE(j->cut) << "a first-sight slice is not cut at its boundary";
}

TEST(Judgeable, AnAssetMissingBarsIsOffGridFromItsFirstToItsLastMissingBar) {
  // Days 3, 4 and 5 counted from 2024-01-01 are 4 to 6 January; both ends of the reported gap are
  // themselves missing bars.
  auto j = judgeable(kJan1 + 20 * kDay, vault::Origin::harness, daily({{"A", {}}, {"B", {3, 4, 5}}}));
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().code, -32072);
  EXPECT_EQ(j.error().message, "this file has assets that miss bar times other assets have");
  const json::Value want =
      json::Array{json::Object{{"symbol", "B"}, {"gap_from", "2024-01-04"}, {"gap_to", "2024-01-06"}}};
  ASSERT_TRUE(j.error().data.find("off_grid_assets"));
  EXPECT_EQ(*j.error().data.find("off_grid_assets"), want);
  EXPECT_EQ(j.error().kind(), "off_grid");
}

TEST(Judgeable, OffGridAssetsAreListedInByteOrder) {
  // The complete "c" supplies the times that the others miss and must not be listed. Uppercase
  // sorts before lowercase by byte, so the input order b, B, a comes out as B, a, b.
  auto j = judgeable(kJan1 + 20 * kDay, vault::Origin::harness,
                     daily({{"b", {2}}, {"B", {4}}, {"a", {6}}, {"c", {}}}));
  ASSERT_FALSE(j);
  std::vector<std::string> names;
  for (const auto& asset : j.error().data.find("off_grid_assets")->as_array())
    names.push_back(asset.as_object().find("symbol")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
}

TEST(Judgeable, DataWithoutVisibleSymbolsHasChanged) {
  // Every close of a harness slice lies at or after its boundary.
  auto j = judgeable(kJan1, vault::Origin::harness, daily({{"A", {}}, {"B", {}}}));
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().kind(), "data_changed");
  EXPECT_EQ(j.error().code, -32071);
}

TEST(Judgeable, TwoSymbolsOnOneGridAreJudgeable) {
  // With equal times and no NaN close, the grid test passes and the harness origin shows up as
  // `cut`.
  auto j = judgeable(kJan1 + 20 * kDay, vault::Origin::harness, daily({{"A", {}}, {"B", {}}}));
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_EQ(j->count, 2u);
  EXPECT_TRUE(j->cut);
}

}  // namespace
}  // namespace qv::judge
