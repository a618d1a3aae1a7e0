/*
 * Runs TouchIndex::line() on one visible part of 1000 daily rows and a ledger that holds its
 * returns from day 300 on. The cases steer it through a match in time, the span alone, the value
 * search and a passed limit. The memo shows which way was taken, since it stays empty until a
 * search runs.
 */
#include "qv-journal/ledger/touch_index.h"

#include <gtest/gtest.h>

#include "qv-journal/ledger/ledger_fixture.h"

namespace qv::value {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000LL;
using Span = std::optional<std::pair<std::int64_t, std::int64_t>>;

struct Fixture {
  testing::Walk walk = testing::walk(1000, 3);
  testing::Walk other = testing::walk(1000, 4);
  // The ledger stored the walk's log returns from day 300 on.
  std::optional<std::vector<double>> stored{std::vector<double>(walk.returns.begin() + 300, walk.returns.end())};
  // Each call gives a fresh index, so no test inherits another's keyed index.
  TouchIndex index() const {
    return TouchIndex({*data_identity::visible({std::nullopt, walk.times, walk.returns, 0, 999 * kDay})});
  }
};

TEST(TouchIndex, TimeAlignedSameDataFollowsTheSpan) {
  const Fixture f;
  TouchIndex index = f.index();
  Memo memo;
  // Once the values match in time, a missing span touches, while a given one must reach days 0 to
  // 999.
  EXPECT_TRUE(index.line(true, 300 * kDay, f.stored, std::nullopt, memo)->touches);
  EXPECT_FALSE(index.line(true, 300 * kDay, f.stored, Span{{2000 * kDay, 2100 * kDay}}, memo)->touches);
  EXPECT_TRUE(index.line(true, 300 * kDay, f.stored, Span{{900 * kDay, 2100 * kDay}}, memo)->touches);
  EXPECT_FALSE(memo) << "decided in time, no value search";
}

TEST(TouchIndex, WithoutValuesOnlyTheSpanCounts) {
  const Fixture f;
  TouchIndex index = f.index();
  Memo memo;
  EXPECT_TRUE(index.line(true, 0, std::nullopt, Span{{500 * kDay, 600 * kDay}}, memo)->touches);
  // The visible range includes its end, day 999, so a span that starts one nanosecond later misses
  // it.
  EXPECT_FALSE(index.line(true, 0, std::nullopt, Span{{999 * kDay + 1, 1100 * kDay}}, memo)->touches);
  EXPECT_FALSE(index.line(false, 300 * kDay, f.stored, Span{{2000 * kDay, 2100 * kDay}}, memo)->touches);
  // With no visible parts there is nothing to compare or search, and even a missing span does not
  // touch.
  TouchIndex empty({});
  EXPECT_FALSE(empty.line(true, 300 * kDay, f.stored, std::nullopt, memo)->touches);
  EXPECT_FALSE(empty.line(true, 300 * kDay, f.stored, Span{{0, kDay}}, memo)->touches);
}

TEST(TouchIndex, ValueSearchFindsTheSameDataMovedInTime) {
  const Fixture f;
  TouchIndex index = f.index();
  const Span away{{2000 * kDay, 2100 * kDay}};
  // Recorded at day 5000 although its values are days 300 on: moved data.
  Memo memo;
  auto moved = index.line(true, 5000 * kDay, f.stored, away, memo);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->touches);
  ASSERT_TRUE(memo);
  const Hit hit = std::get<Hit>(*memo);
  EXPECT_EQ(hit.visible, 0u);
  // Ledger row 0 is visible row 300, so the match implies a start at day 300, far from the
  // recorded day 5000.
  EXPECT_EQ(hit.visible_row - hit.ledger_row, 300u);
  // An hour off its own start, the implied time agrees: the span decides.
  EXPECT_FALSE(index.line(true, 300 * kDay + kDay / 24, f.stored, away, memo)->touches);
  // A remembered outcome is not searched again.
  Memo none = NoHit{};
  EXPECT_FALSE(index.line(true, 5000 * kDay, f.stored, away, none)->touches);
  // Other values join nothing.
  Memo fresh;
  const std::optional<std::vector<double>> unrelated{f.other.returns};
  EXPECT_FALSE(index.line(true, 5000 * kDay, unrelated, away, fresh)->touches);
  EXPECT_TRUE(std::holds_alternative<NoHit>(*fresh));
}

TEST(TouchIndex, APassedLimitCountsAsTouching) {
  const Fixture f;
  // Ten entries are too few for this part's keys, so the build fails and the search hands on its
  // bound.
  TouchIndex index({*data_identity::visible({std::nullopt, f.walk.times, f.walk.returns, 0, 999 * kDay})},
                   {.entries = 10, .work = 1'000'000'000});
  Memo memo;
  auto line = index.line(true, 5000 * kDay, f.stored, Span{{2000 * kDay, 2100 * kDay}}, memo);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->over);
  EXPECT_TRUE(line->touches);
  EXPECT_EQ(line->bound.limit, 10u);
  // The failed build is kept, so asking again returns the error.
  EXPECT_FALSE(index.built());
}

}  // namespace
}  // namespace qv::value
