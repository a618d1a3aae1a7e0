// Value joins of a target against slice families, through keyed probes
// (slice mode) and through keyed families (family mode), and their gates.
#include "qv-journal/ledger/value_joins.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-journal/ledger/value_probe.h"

namespace qv::value {
namespace {

using data_identity::FamilySlice;
constexpr std::int64_t kDay = 86'400'000'000'000LL;

// Returns shown at other time stamps than the target's.
struct Slice {
  std::vector<std::int64_t> times;
  std::vector<double> returns;
  FamilySlice view() const { return {std::nullopt, times, returns, times.front(), times.back()}; }
};

Slice slice_of(const testing::Walk& w, std::size_t from, std::size_t to, std::int64_t shift, double sign = 1) {
  Slice s;
  for (std::size_t i = from; i < to; ++i) {
    s.times.push_back(w.times[i] + shift);
    s.returns.push_back(sign * w.returns[i]);
  }
  return s;
}

struct Fixture {
  testing::Walk target = testing::walk(3000, 1);
  testing::Walk other = testing::walk(3000, 2);
  Rows rows() const { return {target.times, {{"close", target.close}}, std::nullopt}; }
};

TEST(ValueJoins, FindsTheTargetsValuesInEitherModeAndWithAnyThreadCount) {
  const Fixture f;
  // Family 0 is smaller than the probe (searched whole); family 1 larger
  // (slice by slice, its second slice the joining one); family 2 sign-flipped;
  // family 3 other data; family 4 the target's values at its own times.
  const Slice moved = slice_of(f.target, 500, 2500, 7 * 365 * kDay);
  const Slice filler = slice_of(f.other, 0, 2000, 0);
  const Slice flipped = slice_of(f.target, 200, 1800, -3 * 365 * kDay, -1);
  const Slice unrelated = slice_of(f.other, 0, 3000, 0);
  const Slice in_place = slice_of(f.target, 0, 1500, 0);
  const std::vector<std::vector<FamilySlice>> families{
      {moved.view()}, {filler.view(), moved.view()}, {flipped.view()}, {unrelated.view()}, {in_place.view()}};
  std::vector<Join> first;
  for (std::size_t workers : {1, 8}) {
    auto joins = value_joins_on(f.rows(), f.target.times.front(), f.target.times.back(), families, {}, workers);
    ASSERT_TRUE(joins);
    ASSERT_EQ(joins->size(), 5u);
    EXPECT_TRUE((*joins)[0].joined);
    EXPECT_TRUE((*joins)[1].joined);
    EXPECT_TRUE((*joins)[2].joined);
    EXPECT_FALSE((*joins)[3].joined);
    EXPECT_FALSE((*joins)[4].joined) << "matched rows at the same times are the time-aligned check's";
    EXPECT_GT((*joins)[0].rho, 0.99);
    if (first.empty()) first = *joins;
    else EXPECT_EQ(*joins, first);
  }
}

TEST(ValueJoins, DisabledEmptyAndBadSlices) {
  const Fixture f;
  const Slice moved = slice_of(f.target, 500, 2500, 7 * 365 * kDay);
  const std::vector<std::vector<FamilySlice>> families{{moved.view()}};
  auto off = value_joins_on(f.rows(), 0, 0, families, {.table = {}, .enabled = false}, 4);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, std::vector<Join>{Join{}});
  EXPECT_EQ(value_joins_on(f.rows(), 0, 0, {}, {}, 4)->size(), 0u);
  // lo > hi: no row of the target is inside the window.
  auto outside = value_joins_on(f.rows(), 1, 0, families, {}, 4);
  ASSERT_TRUE(outside);
  EXPECT_FALSE((*outside)[0].joined);

  FamilySlice bad = moved.view();
  bad.returns = bad.returns.first(10);
  const std::vector<std::vector<FamilySlice>> broken{{bad}};
  auto failed = value_joins_on(f.rows(), 0, 0, broken, {}, 4);
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::get<JournalError>(failed.error()),
            JournalError::invalid("a family slice has 2000 bar times and 10 returns"));
}

TEST(ValueJoins, CoarserSlicesJoinThroughTheirStride) {
  const Fixture f;
  // Every fifth close of the target, as five-day returns at other times.
  Slice weekly;
  for (std::size_t i = 5; i < 3000; i += 5) {
    weekly.times.push_back(f.target.times[i] + 1000 * kDay);
    weekly.returns.push_back(std::log(f.target.close[i] / f.target.close[i - 5]));
  }
  const std::vector<std::vector<FamilySlice>> families{{weekly.view()}};
  const std::vector<std::vector<std::size_t>> five{{5}};
  auto joins = value_joins_on(f.rows(), f.target.times.front(), f.target.times.back(), families, {.table = five}, 2);
  ASSERT_TRUE(joins);
  EXPECT_TRUE((*joins)[0].joined);
}

TEST(ValueGates, AtMostHalfTheMatchedRowsMaySitAtTheSameTime) {
  // A probe lane of 300 target rows one day apart; a match of 200 pairs.
  Probe probe;
  probe.lane_groups = {0};
  probe.lane_rows = {300};
  probe.group_times = {{}};
  for (int i = 0; i < 300; ++i) probe.group_times[0].push_back(i * kDay);
  const Gates gates{probe, probe.group_times[0], 0, 299 * kDay, kDay, 150};
  auto match = [](std::size_t close) {
    row_match::Match m;
    m.rho = 0.95;
    for (std::uint32_t k = 0; k < 200; ++k) {
      // Close pairs face the same day; the others a day 10 apart.
      m.rows.emplace_back(k, k < close ? k : k + 10);
      m.values.emplace_back(k, -static_cast<double>(k));  // a negative correlation counts by its size
    }
    return m;
  };
  EXPECT_TRUE(gates.pass(0, match(0)));
  EXPECT_TRUE(gates.pass(0, match(100)));
  EXPECT_FALSE(gates.pass(0, match(101)));
  auto few = match(0);
  few.rows.resize(149);
  EXPECT_FALSE(gates.pass(0, few));
  auto weak = match(0);
  weak.rho = 0.89;
  EXPECT_FALSE(gates.pass(0, weak));
}

}  // namespace
}  // namespace qv::value
