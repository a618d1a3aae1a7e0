/*
 * Checks the batch at three levels: joining time lists, ranks and cuts against numbers worked by
 * hand, and whole answers against verdict_in on generated data. There verdict_in is the reference,
 * so that test shows agreement with it and not which answer is right. The last test pins the least
 * number of differences that is compared.
 */
#include "qv-journal/ledger/batch_verdicts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "qv-journal/ledger/ledger_fixture.h"

namespace qv::data_identity::batch {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000LL;
using List = std::vector<std::int64_t>;

TEST(BatchBases, AgreeingListsShareABase) {
  // The lists go in as a, c, b, d, e, and that order matters: with b before c the base would be 1,
  // 2, 3, 10, 11, and c's 4 would fall inside its span and disagree.
  const List a{1, 2, 3}, b{10, 11}, c{2, 3, 4}, d{2, 5}, e{};
  const std::vector<std::span<const std::int64_t>> lists{a, c, b, d, e};
  const Bases got = bases(lists);
  // c agrees with a on 2..3 and adds 4 behind; b never meets the base, so
  // it agrees and joins behind; d holds 5 where the base holds 3 and 4.
  ASSERT_EQ(got.bases.size(), 2u);
  EXPECT_EQ(got.bases[0], (List{1, 2, 3, 4, 10, 11}));
  EXPECT_EQ(got.bases[1], d);
  EXPECT_EQ(got.of, (std::vector<std::optional<std::size_t>>{0, 0, 0, 1, std::nullopt}));
}

TEST(BatchSeq, RanksAndCuts) {
  const Seq s = Seq::create({3, NAN, 1, 2, 2, 5});
  // The two 2s at positions 3 and 4 keep their order because the sort is stable; the NAN at
  // position 1 is absent.
  EXPECT_EQ(s.order, (std::vector<std::uint32_t>{2, 3, 4, 0, 5}));
  EXPECT_EQ(s.missing, (std::vector<std::uint32_t>{0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(s.along(2, 3), (std::vector<std::uint32_t>{2, 3, 4}));
  // Window 2..5: values 1, 2, 2, 5 rank 1, 2.5, 2.5, 4 around their mean 2.5.
  const Cuts whole = cuts(s, 2, 4);
  ASSERT_TRUE(whole.whole && whole.drop_first && whole.drop_last);
  // These doubles can be compared exactly because halves have no rounding; the squares are 1.5 *
  // 1.5 twice, or 4.5.
  EXPECT_EQ(whole.whole->ranks, (std::vector<double>{-1.5, 0, 0, 1.5}));
  EXPECT_EQ(whole.whole->squares, 4.5);
  // Without the 1: 2, 2, 5 rank 1.5, 1.5, 3; without the 5: 1, 2, 2 rank 1, 2.5, 2.5.
  const double m1 = 2.0, m2 = 2.0;
  // Both cuts have mean 2: (1.5 + 1.5 + 3) / 3 and (1 + 2.5 + 2.5) / 3.
  EXPECT_EQ(whole.drop_first->ranks, (std::vector<double>{1.5 - m1, 1.5 - m1, 3 - m1}));
  EXPECT_EQ(whole.drop_last->ranks, (std::vector<double>{1 - m2, 2.5 - m2, 2.5 - m2}));
  // A missing value at the window's start leaves only the cut without it.
  const Cuts gap = cuts(s, 1, 4);
  EXPECT_FALSE(gap.whole);
  // Dropping the last value still leaves the NAN at position 1 in the window.
  EXPECT_FALSE(gap.drop_last);
  ASSERT_TRUE(gap.drop_first);
  EXPECT_EQ(gap.drop_first->ranks.size(), 3u);
}

// Parts and series on daily, two-day and shifted grids, with gaps, and
// some of them the same data: every answer and correlation of the batch
// is verdict_in's, whatever subset is asked.
TEST(BatchVerdicts, EqualVerdictInAnswerForAnswer) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> move(0, 0.01);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Series> series;
  std::vector<std::vector<double>> returns;
  for (int s = 0; s < 6; ++s) {
    Series g;
    // Series 2 and 5 are on the two-day grid, and odd-numbered series start 40 days later, so both
    // choices of base and partial overlaps come up.
    const std::int64_t step = (s % 3 == 2 ? 2 : 1) * kDay;
    const std::int64_t first = (s % 2) * 40 * kDay;
    double p = 100;
    std::vector<double> close, ret;
    auto times = std::make_shared<std::vector<std::int64_t>>();
    for (int i = 0; i < 200 + 30 * s; ++i) {
      const double r = move(rng);
      p *= std::exp(r);
      times->push_back(first + i * step);
      // About 3 in 100 closes go missing while the price walks on and the return is kept, so the
      // gaps are in the series and not in the returns the parts are built from.
      close.push_back(unit(rng) < 0.03 ? NAN : p);
      ret.push_back(r);
    }
    g.times = *times;
    g.own_times = std::move(times);
    g.candidates = {close, std::vector<double>(close.size())};
    for (std::size_t i = 0; i < close.size(); ++i) g.candidates[1][i] = std::log(close[i]);
    series.push_back(std::move(g));
    returns.push_back(ret);
  }
  std::vector<Visible> parts;
  // Parts 0 to 5 carry the returns of their series unchanged. From 6 on, odd parts get unrelated
  // returns on the same times and even parts keep only the first 60 bars.
  for (int p = 0; p < 12; ++p) {
    const Series& src = series[p % 6];
    FamilySlice slice{.held_back = std::nullopt, .bar_times = src.times, .returns = returns[p % 6]};
    std::vector<double> noise;
    if (p >= 6) {
      // Other data on the same grid, or the same data cut short.
      noise.resize(src.times.size());
      for (auto& x : noise) x = p % 2 ? move(rng) : 0.3 * move(rng);
      if (p % 2) slice.returns = noise;
      else slice.bar_times = slice.bar_times.first(60), slice.returns = slice.returns.first(60);
    }
    slice.start = slice.bar_times.front();
    slice.end = slice.bar_times.back();
    parts.push_back(*visible(slice));
  }
  // A part without times has no base and must come out as not_comparable.
  parts.push_back(Visible{});
  const std::vector<Window> windows{{}, {.first = 50 * kDay, .last = 150 * kDay}, {.first = std::numeric_limits<std::int64_t>::min(), .last = 70 * kDay}};
  const Ctx ctx(parts, series, windows);
  std::vector<std::size_t> all(parts.size());
  // Asking in reverse shows that answers follow the order asked, and puts the empty part first,
  // where got.front() is checked below.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = parts.size() - 1 - i;
  const auto got = ctx.verdicts_of(all);
  ASSERT_EQ(got.size(), all.size());
  int same = 0, different = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const VerdictIn want = verdict_in(parts[all[k]], series, windows);
    EXPECT_EQ(got[k].answer, want.answer) << "part " << all[k];
    if (want.answer == Answer::same) {
      EXPECT_EQ(got[k].correlation, want.correlation) << "part " << all[k];
      ++same;
    }
    different += want.answer == Answer::different;
  }
  // Without these floors the loop could pass on data that gave only one kind of answer.
  EXPECT_GE(same, 4);
  EXPECT_GE(different, 2);
  EXPECT_EQ(got.front().answer, Answer::not_comparable);
  // Asked alone in a new call, part 3 must give the same correlation, so nothing may depend on
  // which parts were laid before it.
  const std::vector<std::size_t> one{3};
  EXPECT_EQ(ctx.verdicts_of(one)[0].correlation, verdict_in(parts[3], series, windows).correlation);
}

TEST(BatchVerdicts, TwentyDifferencesAreCompared) {
  const testing::Walk w = testing::walk(100, 9);
  std::vector<double> logs(w.close.size());
  for (std::size_t i = 0; i < logs.size(); ++i) logs[i] = std::log(w.close[i]);
  const std::vector<Series> series{{w.times, {logs}, nullptr}};
  const std::vector<Visible> parts{*visible({.held_back = std::nullopt, .bar_times = w.times, .returns = w.returns})};
  // One more day in the window turns the answer from not_comparable to same, so the limit is
  // tested from both sides.
  for (std::int64_t last : {19, 20}) {
    const std::vector<Window> windows{{.first = 0, .last = last * kDay}};
    const auto got = Ctx(parts, series, windows).verdicts_of(std::vector<std::size_t>{0});
    EXPECT_EQ(got[0].answer, last == 20 ? Answer::same : Answer::not_comparable);
    if (last == 20) {
      EXPECT_NEAR(got[0].correlation, 1.0, 1e-12);
    }
  }
}

}  // namespace
}  // namespace qv::data_identity::batch
