#include "quorvel-engine/backtest/links_ahead.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/cc/temp_dir.h"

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

// Idle means ended with the stacked table let go, in a folder with no other
// dataset and in one the pool never ran; waited for by several at once.
TEST(LinksAhead, IdleOnceTheWorkHasEndedAndLetTheRowsGo) {
  const testing::TempDir dir;
  sys::BlockingPool pool;
  auto rows = std::make_shared<StackedRows>(two_symbols());
  auto work = LinksAhead::start(pool, rows, dir / "ledger", std::string(64, 'a'));
  ASSERT_TRUE(work);
  std::vector<std::jthread> waiting;
  for (int i = 0; i < 3; ++i) waiting.emplace_back([&] { work->wait_idle(); });
  work->wait_idle();
  EXPECT_FALSE(rows->let_go()) << "already let go";
  EXPECT_TRUE(work->wait(dir / "ledger"));
  waiting.clear();

  // A held table stays, and the work is idle all the same.
  auto held = std::make_shared<StackedRows>(two_symbols());
  held->hold();
  auto more = LinksAhead::start(pool, held, dir / "ledger", std::string(64, 'b'));
  ASSERT_TRUE(more);
  more->wait_idle();
  EXPECT_FALSE(held->let_go());
  EXPECT_EQ(held->borrow().all.times.size(), 5u);
}

}  // namespace
}  // namespace qv::backtest
