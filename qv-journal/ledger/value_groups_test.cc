/*
 * Checks how rows are cut into one series per symbol, how a slice is reduced to its visible part,
 * and when the two count as the same market data. The grouping tests trace small inputs by hand
 * and then compare symbol_rows on random rows with defined_rows, a plain reference implementation.
 * The verdict tests pass the results of group and visible on to verdict_in, using price walks from
 * the fixture. Input vectors are named locals throughout, because rows, slices and run series only
 * borrow them and must not outlive them.
 */
#include "qv-journal/ledger/value_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "qv-journal/ledger/ledger_fixture.h"

namespace qv::data_identity {
namespace {

// One day in nanoseconds: 86,400 seconds times 1,000,000,000.
constexpr std::int64_t kDay = 86'400'000'000'000LL;

// Writes out every row number, so that a group held as a run and one held as a list compare alike
// with the expected lists.
std::vector<std::vector<std::size_t>> as_lists(const std::vector<value::RowList>& groups) {
  std::vector<std::vector<std::size_t>> out;
  for (const auto& g : groups) out.emplace_back(g.begin(), g.end());
  return out;
}

// Symbol 3 owns rows 1, 3 and 4 at times 1, 2 and 1: row 4 replaces row 1 and sorts before row 3,
// giving {4, 3}. Symbol 7 owns rows 0 and 2, both at time 5, so only row 2 stays.
TEST(ValueGroups, SymbolsAscendAndRepeatedTimesKeepTheLaterRow) {
  const std::vector<std::int64_t> times{5, 1, 5, 2, 1};
  const std::vector<std::uint32_t> codes{7, 3, 7, 3, 3};
  const std::vector<double> x{10, 20, 11, 21, 22};
  value::Rows rows{times, {{"x", x}}, codes};
  EXPECT_EQ(as_lists(value::symbol_rows(times, codes)), (std::vector<std::vector<std::size_t>>{{4, 3}, {2}}));
  auto groups = group(rows);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_TRUE(std::ranges::equal((*groups)[0].times, std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(std::ranges::equal((*groups)[1].times, std::vector<std::int64_t>{5}));
  // Two values per symbol are too few for a path.
  EXPECT_TRUE((*groups)[0].candidates.empty());
}

// A symbol whose rows are a run in time order (a stacked frame) reads the
// rows' own times; one whose rows are not keeps its own, which a copy of
// the series shares after the groups are gone.
TEST(ValueGroups, ARunBorrowsTheRowsTimesAndOthersKeepTheirOwn) {
  const std::vector<std::int64_t> times{1, 2, 3, 4, 9, 8, 7, 6};
  const std::vector<std::uint32_t> codes{0, 0, 0, 0, 1, 1, 1, 1};
  const std::vector<double> x{10, 11, 13, 12, 20, 22, 21, 23};
  Series kept;
  {
    auto groups = group({times, {{"x", x}}, codes});
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].times.data(), times.data());
    EXPECT_EQ((*groups)[0].times.size(), 4u);
    EXPECT_FALSE((*groups)[0].own_times);
    // Rows 4 to 7 are consecutive but their times fall from 9 to 6, so the borrowed memory would
    // read backwards; the series needs its own ascending times.
    EXPECT_NE((*groups)[1].times.data(), times.data() + 4);
    // The copy has to share own_times as well as the span: the groups die at the end of this
    // block, and the span alone would then point at freed memory.
    kept = (*groups)[1];
  }
  EXPECT_TRUE(std::ranges::equal(kept.times, std::vector<std::int64_t>{6, 7, 8, 9}));
  ASSERT_EQ(kept.candidates.size(), 2u);
  // In time order the rows are 7, 6, 5, 4 with values 23, 21, 22, 20, which add up to 23, 44, 66,
  // 86. Index 1 is the running sum; index 0 is the level.
  EXPECT_EQ(kept.candidates[1], (std::vector<double>{23, 44, 66, 86}));
}

// The groups as defined: codes ascending, each group's rows stable-sorted by
// time, the last row of a repeated time in its place.
std::vector<std::vector<std::size_t>> defined_rows(const std::vector<std::int64_t>& times,
                                                   const std::vector<std::uint32_t>& codes) {
  std::map<std::uint32_t, std::vector<std::size_t>> by_code;
  for (std::size_t i = 0; i < codes.size(); ++i) by_code[codes[i]].push_back(i);
  std::vector<std::vector<std::size_t>> out;
  for (auto& [code, rows] : by_code) {
    // Stability matters here: rows with equal times stay in row order, so overwriting kept.back()
    // below ends with the last row of each repeated time.
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    std::vector<std::size_t> kept;
    for (std::size_t r : rows)
      if (!kept.empty() && times[kept.back()] == times[r]) kept.back() = r;
      else kept.push_back(r);
    out.push_back(std::move(kept));
  }
  return out;
}

TEST(ValueGroups, SymbolRowsOfDenseAndSparseCodesInAndOutOfTimeOrder) {
  // The seed is fixed and numbers are cut down with % rather than a library distribution, since
  // the standard fixes the output of mt19937 but not that of the distributions. A failing case
  // therefore repeats everywhere.
  std::mt19937 rng(57);
  struct Case {
    const char* name;
    std::size_t rows;
    std::uint32_t codes;          // codes drawn below this
    std::int64_t times;           // times drawn below this (small: many repeats)
    bool in_order;                // each symbol's times never go back
    bool stacked = false;         // each symbol's rows together, as stacked frames hold them
    std::int64_t least_step = 0;  // 1: times rise within each symbol
  };
  const Case cases[] = {
      {"frames in order", 400, 5, 1000, true},
      {"frames out of order", 400, 5, 30, false},
      {"one frame", 50, 1, 20, false},
      {"codes beyond the rows", 40, 4'000'000'000u, 9, false},
      {"codes with gaps", 300, 60, 200, true},
      {"no rows", 0, 3, 5, false},
      {"stacked frames rising", 400, 5, 0, true, true, 1},
      {"stacked frames with repeats", 400, 5, 0, true, true, 0},
      {"stacked frames out of order", 400, 5, 30, false, true},
      {"one frame rising", 50, 1, 0, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> times(c.rows);
    std::vector<std::uint32_t> codes(c.rows);
    // The latest time given to each symbol. The in-order cases draw codes below 64, so the % 64
    // below gives each symbol a slot of its own.
    std::vector<std::int64_t> last(64, 0);
    for (std::size_t i = 0; i < c.rows; ++i) {
      // Above 64 the code is a full 32-bit draw, so codes may lie far beyond the number of rows.
      codes[i] = c.codes <= 64 ? static_cast<std::uint32_t>(rng() % c.codes) : static_cast<std::uint32_t>(rng());
      // Rounds down to a multiple of 3, for example 59 to 57, which leaves unused codes between
      // the used ones.
      if (c.codes == 60) codes[i] -= codes[i] % 3;  // every third code only
    }
    // Has to come before the times are dealt out: they are drawn in row order, so each symbol's
    // times then ascend along its adjacent rows in the in-order cases.
    if (c.stacked) std::sort(codes.begin(), codes.end());
    for (std::size_t i = 0; i < c.rows; ++i) {
      if (c.in_order) {
        auto& t = last[codes[i] % 64];
        // With least_step 0 the step is 0, 1 or 2 and a time can repeat; with 1 it is 1, 2 or 3
        // and never does.
        t += c.least_step + static_cast<std::int64_t>(rng() % 3);  // repeats kept unless rising, never back
        times[i] = t;
      } else {
        // Cases with times 0 are all in order and do not come here, so the remainder is never
        // taken by zero.
        times[i] = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(c.times));
      }
    }
    EXPECT_EQ(as_lists(value::symbol_rows(times, codes)), defined_rows(times, codes));
  }
}

TEST(ValueGroups, ColumnsGiveLevelAndRunningSumOnlyWhenTheyVary) {
  const std::vector<std::int64_t> times{1, 2, 3, 4};
  const std::vector<double> price{1, 2, NAN, 4}, ret{0.1, -0.2, 0.3, 0.05}, flat{3, 3, 3, 3}, two{1, NAN, NAN, 2};
  auto groups = group({times, {{"p", price}, {"r", ret}, {"f", flat}, {"t", two}}, std::nullopt});
  ASSERT_TRUE(groups);
  const auto& c = (*groups)[0].candidates;
  // Two paths each for p and r. Column f never changes, and t has just two finite values, while
  // the three of p are enough.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_DOUBLE_EQ(c[0][1], std::log(2.0));
  EXPECT_TRUE(std::isnan(c[0][2]));
  // A missing value adds nothing: the sum stays at 3 in the row of the NaN and goes on to 7.
  EXPECT_EQ(c[1], (std::vector<double>{1, 3, 3, 7}));
  EXPECT_EQ(c[2], ret);  // negative values: the raw level
  EXPECT_NEAR(c[3][3], 0.25, 1e-15);
}

TEST(ValueGroups, RefusesAColumnOneValueShort) {
  const std::vector<std::int64_t> times{1, 2, 3};
  const std::vector<double> x{1, 2};
  const std::vector<std::uint32_t> codes{0, 0};
  const auto message = "every column and the symbol codes need one value per row";
  EXPECT_EQ(group({times, {{"x", x}}, std::nullopt}).error(), JournalError::invalid(message));
  // There are no columns here, so the refusal can come only from the two codes against three rows.
  EXPECT_EQ(group({times, {}, codes}).error(), JournalError::invalid(message));
}

TEST(ValueGroups, VisiblePartHoldsBackFromTheBoundaryOn) {
  const std::vector<std::int64_t> t{3, 1, 2, 4};
  const std::vector<double> r{0.3, 0.1, NAN, 0.4};
  // Rows at times 3 and 4 are held back, 3 itself included. The rest is sorted to times 1 and 2,
  // and the NaN at time 2 leaves the running sum at 0.1.
  auto v = visible({.held_back = 3, .bar_times = t, .returns = r, .start = 1, .end = 4});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->times, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(v->running_sum, (std::vector<double>{0.1, 0.1}));
  EXPECT_EQ(v->start, 1);
  // The slice's own end is passed through, not cut to the boundary at 3.
  EXPECT_EQ(v->end, 4);

  const std::vector<std::int64_t> ten(10, 0);
  const std::vector<double> nine(9, 0.0);
  const FamilySlice bad{.held_back = std::nullopt, .bar_times = ten, .returns = nine};
  EXPECT_EQ(visible(bad).error(), JournalError::invalid("a family slice has 10 bar times and 9 returns"));
  const FamilySlice good{.held_back = std::nullopt, .bar_times = t, .returns = r};
  const std::vector<FamilySlice> slices{good, bad, bad};
  EXPECT_EQ(visible_parts(slices).error(), JournalError::invalid("a family slice has 10 bar times and 9 returns"));
}

using testing::walk;

TEST(ValueGroups, DailyReturnsAreTheSameDataAsTheirCloses) {
  const testing::Walk w = walk(200, 1);
  auto series = group({w.times, {{"close", w.close}}, std::nullopt});
  ASSERT_TRUE(series);
  auto part = visible({.held_back = std::nullopt, .bar_times = w.times, .returns = w.returns});
  ASSERT_TRUE(part);
  const Window all{};
  const VerdictIn same = verdict_in(*part, *series, std::span(&all, 1));
  EXPECT_EQ(same.answer, Answer::same);
  // The running sum of the returns moves exactly as the log of the closes does, hence a
  // correlation of 1 up to rounding.
  EXPECT_NEAR(same.correlation, 1.0, 1e-12);

  const testing::Walk other = walk(200, 2);
  auto other_series = group({other.times, {{"close", other.close}}, std::nullopt});
  // The two walks have enough common rows to compare, so a low correlation answers different, not
  // not_comparable.
  EXPECT_EQ(verdict_in(*part, *other_series, std::span(&all, 1)).answer, Answer::different);

  // Windows that the two spans do not meet, or that leave 19 differences.
  const Window outside{.first = 300 * kDay, .last = 400 * kDay};
  EXPECT_EQ(verdict_in(*part, *series, std::span(&outside, 1)).answer, Answer::not_comparable);
  const Window nineteen{.first = 0, .last = 19 * kDay};
  EXPECT_EQ(verdict_in(*part, *series, std::span(&nineteen, 1)).answer, Answer::not_comparable);
  // Both ends of a window count: days 0 to 20 are 21 time stamps and so 20 differences, exactly
  // kMinDiffs.
  const Window twenty{.first = 0, .last = 20 * kDay};
  EXPECT_EQ(verdict_in(*part, *series, std::span(&twenty, 1)).answer, Answer::same);
  EXPECT_EQ(verdict_in(*part, {}, std::span(&all, 1)).answer, Answer::not_comparable);
}

TEST(ValueGroups, TheCoarserIndexIsTheGrid) {
  // Minute closes of one symbol against its daily returns: on the part's
  // daily grid the as-of closes give the same daily moves.
  const testing::Walk minutes = walk(60 * 24 * 40, 3, 60'000'000'000LL);
  std::vector<std::int64_t> days;
  std::vector<double> daily;
  // Every 1440th minute starts a day, so 40 days give 39 moves from day to day, above the 20 that
  // compare needs. The first day has no earlier close and gets 0.
  for (std::size_t i = 0; i < minutes.times.size(); i += 60 * 24) {
    days.push_back(minutes.times[i]);
    daily.push_back(i == 0 ? 0.0 : std::log(minutes.close[i] / minutes.close[i - 60 * 24]));
  }
  auto series = group({minutes.times, {{"close", minutes.close}}, std::nullopt});
  auto part = visible({.held_back = std::nullopt, .bar_times = days, .returns = daily});
  const Window all{};
  const VerdictIn v = verdict_in(*part, *series, std::span(&all, 1));
  EXPECT_EQ(v.answer, Answer::same);
  EXPECT_NEAR(v.correlation, 1.0, 1e-9);
}

}  // namespace
}  // namespace qv::data_identity

namespace qv::value {
namespace {

TEST(ValueReadings, MovesAndSignedLevels) {
  const double n = NAN, l2 = std::log(2.0);
  struct Case {
    std::vector<double> in;
    std::vector<std::vector<double>> out;
  };
  // In order: positive values give log ratios; mixed signs give differences and then the values; a
  // zero rules out logs, but without a negative value there is no second series; a missing value
  // blanks the moves beside it; empty input still gives one, empty, series; a single value has no
  // move; infinity counts as missing.
  const std::vector<Case> cases{
      {{1, 2, 4}, {{n, l2, l2}}},
      {{1, -1, 2}, {{n, -2, 3}, {1, -1, 2}}},
      {{0, 1}, {{n, 1}}},
      {{n, 2, 4}, {{n, n, l2}}},
      {{}, {{}}},
      {{5}, {{n}}},
      {{1, INFINITY, -1, 3}, {{n, n, n, 4}, {1, n, -1, 3}}},
  };
  for (const auto& c : cases) {
    const auto got = readings(c.in);
    // These size checks are ASSERTs because the loops below index both sides by the same number.
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t s = 0; s < got.size(); ++s) {
      ASSERT_EQ(got[s].size(), c.out[s].size());
      for (std::size_t i = 0; i < got[s].size(); ++i) {
        // NaN equals nothing, itself included, so expected gaps need a check of their own.
        if (std::isnan(c.out[s][i]))
          EXPECT_TRUE(std::isnan(got[s][i]));
        else
          EXPECT_DOUBLE_EQ(got[s][i], c.out[s][i]);
      }
    }
  }
}

}  // namespace
}  // namespace qv::value
