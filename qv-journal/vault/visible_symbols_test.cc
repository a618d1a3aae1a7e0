#include "qv-journal/vault/visible_symbols.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::confirm {
namespace {

Dataset two_symbols() {
  const double nan = std::nan("");
  Dataset d;
  frame::Frame a;
  a.index.values = {10, 20, 30};
  a.columns.emplace_back("close", std::vector<double>{1, 2, 3});
  frame::Frame b;
  b.index.values = {10, 20, 30};
  b.columns.emplace_back("close", std::vector<double>{nan, nan, 5});
  d.frames.emplace_back("A", a);
  d.frames.emplace_back("B", b);
  return d;
}

TEST(VisibleSymbols, OnlyBeforeIgnoresClosesAtOrAfterTheCut) {
  const Dataset d = two_symbols();
  EXPECT_EQ(visible::visible_symbols(d, false, 0), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(visible::visible_symbols(d, true, 30), (std::vector<std::string>{"A"}));
  EXPECT_EQ(visible::visible_symbols(d, true, 10)->size(), 0u);
  EXPECT_EQ(visible::visible_symbols(Dataset{}, false, 0).error(), vault::data_changed());
}

TEST(KeptVisible, KeepsOneCountPerSliceKey) {
  const shot::VisibleKey key{"a1", "sha", 5, false};
  EXPECT_EQ(shot::kept_visible(key), std::nullopt);
  shot::keep_visible(key, 3);
  EXPECT_EQ(shot::kept_visible(key), 3u);
  EXPECT_EQ(shot::kept_visible({"a1", "sha", 5, true}), std::nullopt) << "a harness slice is another key";
  shot::keep_visible(key, 2);
  EXPECT_EQ(shot::kept_visible(key), 2u);
}

}  // namespace
}  // namespace qv::confirm
