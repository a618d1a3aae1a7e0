#include "quorvel-engine/backtest/links_ahead.h"

#include <gtest/gtest.h>

namespace qv::backtest {
namespace {

std::shared_ptr<const Dataset> two_symbols() {
  frame::Frame a, b;
  a.index.values = {1, 2};
  a.columns = {{"close", {10, 11}}};
  b.index.values = {1, 2, 3};
  b.columns = {{"close", {20, 21, 22}}};
  Dataset data;
  data.frames = {{"A", a}, {"B", b}};
  return std::make_shared<const Dataset>(std::move(data));
}

// The work ahead lets the stacked table go; a recording after that stacks
// the same table again, and one that holds it keeps it with its views.
TEST(StackedRows, ATableLetGoIsStackedAgainAndAHeldOneStays) {
  StackedRows rows(two_symbols());
  const ledger_record::AllFrames first = rows.borrow().all;
  EXPECT_TRUE(rows.let_go()) << "only borrowed";
  const StackedRows::Table& held = rows.hold();
  EXPECT_EQ(held.all.times, first.times);
  EXPECT_EQ(held.all.frames, first.frames);
  EXPECT_EQ(held.all.columns, first.columns);
  EXPECT_EQ(held.all.frames, (std::vector<std::uint32_t>{0, 0, 1, 1, 1}));
  EXPECT_FALSE(rows.let_go()) << "a held table stays";
  const StackedRows::Table& after = rows.borrow();
  EXPECT_EQ(&after, &held);
  ASSERT_EQ(after.columns.size(), 1u);
  EXPECT_EQ(after.columns[0].values.data(), after.all.columns[0].second.data())
      << "the view is of the table's own column";
  const value::Rows view = after.rows();
  EXPECT_EQ(view.size(), 5u);
  EXPECT_TRUE(view.check());
}

}  // namespace
}  // namespace qv::backtest
