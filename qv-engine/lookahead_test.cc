/*
 * Checks the look-ahead screen on seeded random-walk prices, with signals that leak a known future
 * return, are constant, or are plain noise. The numeric tests write each pool of pairs out as
 * plain arrays, correlate them through npsum::pairwise_sum and corr_from, and demand the same bits
 * from the streamed sweep for several splits into ranges, block contents and sources of returns.
 * The remaining tests pin down how a horizon is chosen and what the report says.
 */
#include "qv-engine/lookahead.h"

#include <bit>
#include <cmath>

#include <random>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "qv-engine/npsum.h"
#include "qv-json/pyfmt.h"

namespace qv::lookahead {
namespace {

// One column per symbol of a random walk.
std::vector<std::vector<double>> walks(std::size_t symbols, std::size_t bars, std::uint64_t seed) {
  // One generator feeds the columns in turn, so a symbol's path depends on the seed and on the
  // columns drawn before it.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> close(symbols, std::vector<double>(bars));
  for (auto& column : close) {
    // Each step multiplies the price by exp(0.02 z), so it stays positive and one-bar returns have
    // a deviation of about 0.02. The first stored price has already moved once from 100.
    double p = 100;
    for (auto& v : column) v = p *= std::exp(0.02 * normal(rng));
  }
  return close;
}

// Signals equal to the return k bars ahead.
auto leak(const std::vector<std::vector<double>>& close, std::size_t k) {
  // close is captured by reference and must outlive the returned function. The last k bars have no
  // return ahead and give NaN, which the sweep leaves out.
  return [&close, k](std::size_t t, std::size_t s) {
    return t + k < close[s].size() ? close[s][t + k] / close[s][t] - 1 : double(NAN);
  };
}

// At horizon 1 signal and return are the same numbers, hence an IC of 1. At horizon 2 the leaked
// step is only one of the two in the return, so the IC is near 1 / sqrt(2) = 0.71 and horizon 1
// stays the best. Shifted signals cover steps before the return starts, so their IC is near 0.
TEST(Lookahead, ALeakOfTheNextBarIsFlagged) {
  auto close = walks(3, 200, 1);
  auto report = lookahead_check(leak(close, 1), 3, close, 1, std::nullopt, 0.25);
  EXPECT_TRUE(report.flagged);
  EXPECT_EQ(report.horizon, 1);
  EXPECT_EQ(report.forward_ic, 1.0);
  EXPECT_LT(std::fabs(report.shifted_ic), 0.5);
  // The start and end are matched separately because the shifted IC printed between them is
  // sampling noise.
  EXPECT_TRUE(report.message.starts_with("Possible look-ahead: signals correlate +1.00 with the next 1-bar return, and only "))
      << report.message;
  EXPECT_TRUE(report.message.ends_with(
      " once shifted 1 bar(s) back. A real edge is rarely above 0.1. Check that each signal uses only data up to its "
      "own bar."))
      << report.message;
}

// Lag 4 sweeps max(2 x 4, 5) = 8 horizons and reaches the leak; lag 1 sweeps 5 and stops short of
// it.
TEST(Lookahead, TheLagSetsHowFarItLooks) {
  auto close = walks(4, 300, 2);
  auto far = leak(close, 8);
  EXPECT_TRUE(lookahead_check(far, 4, close, 4, std::nullopt, 0.25).flagged);
  EXPECT_EQ(lookahead_check(far, 4, close, 4, std::nullopt, 0.25).horizon, 8);
  // Horizon 5 still correlates, near sqrt(5 / 8) = 0.79, but the signal moved back 5 bars shares 3
  // steps with the return, for an IC near 3 / sqrt(40) = 0.47. That is above half of 0.79, so it
  // is not flagged.
  EXPECT_FALSE(lookahead_check(far, 4, close, 1, std::nullopt, 0.25).flagged);
  // An explicit count of horizons overrides the one derived from the lag.
  EXPECT_EQ(lookahead_check(far, 4, close, 1, std::int64_t{8}, 0.25).horizon, 8);
}

TEST(Lookahead, NotEnoughData) {
  // Nine bars of one symbol leave 8 pairs at horizon 1 and fewer beyond, under the 10 that
  // corr_from needs.
  auto close = walks(1, 9, 3);
  auto few = lookahead_check(leak(close, 1), 1, close, 1, std::nullopt, 0.25);
  EXPECT_EQ(few.message, "Not enough data for the look-ahead check.");
  EXPECT_FALSE(few.flagged);
  EXPECT_EQ(few.horizon, 0);
  EXPECT_TRUE(std::isnan(few.forward_ic) && std::isnan(few.shifted_ic));
  auto wide = walks(5, 100, 4);
  // 0.25 is a power of two, so its sums and mean are exact, the deviations are 0 and corr_from
  // takes the side as constant.
  auto constant = lookahead_check([](std::size_t, std::size_t) { return 0.25; }, 5, wide, 1, std::nullopt, 0.25);
  EXPECT_EQ(constant.message, "Not enough data for the look-ahead check.");
  // numpy's mean of 0.2 repeated is not always 0.2, so its deviation is
  // rounding noise, not 0; the IC of that noise is near 0 and never flagged.
  auto rounded = lookahead_check([](std::size_t, std::size_t) { return 0.2; }, 5, wide, 1, std::nullopt, 0.25);
  EXPECT_FALSE(rounded.flagged);
  // A NaN would fail this comparison, so it also shows that some horizon gave a finite IC.
  EXPECT_LT(std::fabs(rounded.forward_ic), 1e-6);
  // Without close columns the panel has 0 bars and 0 symbols, so the pools are empty and the
  // signal is never called.
  EXPECT_EQ(lookahead_check(leak(wide, 1), 5, {}, 1, std::nullopt, 0.25).message,
            "Not enough data for the look-ahead check.");
}

// Noise unrelated to the prices has ICs of about 1 / sqrt(1196) = 0.03 at horizon 1, far below the
// threshold of 0.25. The expected text is built from the report's own fields, so this checks the
// wording and number format, not the IC itself.
TEST(Lookahead, AllClearNamesTheLargestForwardIC) {
  auto close = walks(4, 300, 5);
  std::mt19937_64 rng(9);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> noise(4, std::vector<double>(300));
  for (auto& column : noise)
    for (auto& v : column) v = normal(rng);
  auto report = lookahead_check([&](std::size_t t, std::size_t s) { return noise[s][t]; }, 4, close, 1, std::nullopt, 0.25);
  EXPECT_FALSE(report.flagged);
  EXPECT_EQ(report.message, fmt::format("No gross look-ahead pattern found (largest forward IC {} at {} bar(s)). This "
                                        "check catches gross leaks only.",
                                        pyfmt::fmt_plus(3, report.forward_ic), report.horizon));
}

TEST(Lookahead, HorizonsRunSideBySideChooseAsInOrder) {
  // Weak leaks at several horizons with near-equal ICs, so the chosen one
  // depends on visiting the horizons in order.
  auto close = walks(6, 400, 8);
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> signal(6, std::vector<double>(400));
  for (std::size_t s = 0; s < 6; ++s)
    for (std::size_t t = 0; t < 400; ++t) {
      double mix = normal(rng);
      // Each term is the single step that ends k bars ahead, scaled by 0.02 to about unit size. At
      // horizon 9 the return holds all three steps, for an IC near 3 x 0.33 / sqrt(9) = 0.33;
      // horizon 10 comes close with about 0.31.
      for (std::size_t k : {2u, 5u, 9u})
        if (t + k < 400) mix += 0.4 * (close[s][t + k] / close[s][t + k - 1] - 1) / 0.02;
      signal[s][t] = mix;
    }
  auto at = [&](std::size_t t, std::size_t s) { return signal[s][t]; };
  // The pools written out as arrays and correlated as numpy would.
  auto corr = [](const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> dx(x), dy(y), xx, yy, xy;
    // Pairwise sums depend on the order and grouping of their values, so the reference must use
    // the same summation as the sweep to match it to the bit.
    double mx = npsum::pairwise_sum(x) / double(x.size()), my = npsum::pairwise_sum(y) / double(y.size());
    for (auto& d : dx) d -= mx;
    for (auto& d : dy) d -= my;
    for (std::size_t i = 0; i < x.size(); ++i) {
      xx.push_back(dx[i] * dx[i]);
      yy.push_back(dy[i] * dy[i]);
      xy.push_back(dx[i] * dy[i]);
    }
    return corr_from(x.size(), {npsum::pairwise_sum(xx), npsum::pairwise_sum(yy), npsum::pairwise_sum(xy)});
  };
  std::optional<LookaheadReport> best;
  for (std::size_t k = 1; k <= 12; ++k) {
    std::vector<double> fx, fy, sx, sy;
    // Bars outside, symbols inside is the pooled order; swapping the loops would change the
    // rounding of the sums.
    for (std::size_t t = 0; t < 400; ++t)
      for (std::size_t s = 0; s < 6; ++s) {
        if (t + k >= 400) continue;
        double y = close[s][t + k] / close[s][t] - 1;
        fx.push_back(at(t, s));
        fy.push_back(y);
        if (t < k) continue;
        sx.push_back(at(t - k, s));
        sy.push_back(y);
      }
    double forward = corr(fx, fy), shifted = corr(sx, sy);
    // Prices and signals have no gaps here, so the reference needs neither a finite check on pairs
    // nor the rule for a shifted IC that is not finite.
    keep_best(best, {"", forward, shifted, std::int64_t(k),
                     std::fabs(forward) >= 0.05 && std::fabs(shifted) < 0.5 * std::fabs(forward)});
  }
  auto in_order = report_of(best);
  auto report = lookahead_check(at, 6, close, 1, std::int64_t{12}, 0.05);
  EXPECT_EQ(report.horizon, in_order.horizon);
  // Comparing bit patterns also tells 0 from -0, which compare equal as doubles.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(report.forward_ic), std::bit_cast<std::uint64_t>(in_order.forward_ic));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(report.shifted_ic), std::bit_cast<std::uint64_t>(in_order.shifted_ic));
  EXPECT_EQ(report.message, in_order.message);
}

TEST(Lookahead, RangesOfBarsSumAsOnePass) {
  // Gaps in prices and signals, a symbol cut short, and more ranges than
  // some pools have values in: every split gives the same bits.
  auto close = walks(5, 3001, 12);
  // Bars past the end of the cut column are read as NaN by the pooled_ics overload that takes
  // columns.
  close[2].resize(2000);
  // The second modulo keeps the index inside the cut column: t = 2172 falls on symbol 2 and marks
  // its bar 172.
  for (std::size_t t = 100; t < 3001; t += 37) close[t % 5][t % close[t % 5].size()] = NAN;
  std::mt19937_64 rng(4);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> signal(5, std::vector<double>(3001));
  for (auto& column : signal)
    for (auto& v : column) v = rng() % 11 == 0 ? NAN : normal(rng);
  auto at = [&](std::size_t t, std::size_t s) { return signal[s][t]; };
  // A single range is the yardstick. With 3001 ranges each one holds a single bar, at most 5 pairs
  // per pool, so the partial sums must be joined across many range borders.
  auto one = pooled_ics(at, close, 3001, 5, 6, 1);
  for (std::size_t ranges : {2u, 3u, 8u, 3001u}) {
    auto split = pooled_ics(at, close, 3001, 5, 6, ranges);
    for (std::size_t k = 0; k < 6; ++k)
      for (std::size_t side = 0; side < 2; ++side)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(split[k][side]), std::bit_cast<std::uint64_t>(one[k][side]))
            << ranges << " ranges, horizon " << k + 1;
  }
  // Equal NaNs would pass the bit comparison, so this makes sure that real correlations were
  // compared.
  EXPECT_TRUE(std::isfinite(one[0][0]) && std::isfinite(one[5][1]));
}

// The forward and shifted ICs of horizon k from the pools written out as
// arrays (kept pairs only) and correlated as numpy would.
std::array<double, 2> written_out_ics(const std::vector<std::vector<double>>& signal,
                                      const std::vector<std::vector<double>>& close, std::size_t k) {
  auto corr = [](const std::vector<double>& x, const std::vector<double>& y) {
    // An empty pool has no mean; NaN is also what corr_from gives for a pool that small.
    if (x.empty()) return double(NAN);
    double mx = npsum::pairwise_sum(x) / double(x.size()), my = npsum::pairwise_sum(y) / double(y.size());
    std::vector<double> xx, yy, xy;
    for (std::size_t i = 0; i < x.size(); ++i) {
      double dx = x[i] - mx, dy = y[i] - my;
      xx.push_back(dx * dx);
      yy.push_back(dy * dy);
      xy.push_back(dx * dy);
    }
    return corr_from(x.size(), {npsum::pairwise_sum(xx), npsum::pairwise_sum(yy), npsum::pairwise_sum(xy)});
  };
  std::size_t bars = close[0].size(), symbols = close.size();
  std::vector<double> fx, fy, sx, sy;
  for (std::size_t t = 0; t + k < bars; ++t)
    for (std::size_t s = 0; s < symbols; ++s) {
      double y = close[s][t + k] / close[s][t] - 1;
      // A return that is not finite drops the cell from both pools, while a missing signal drops
      // only the pair that uses it.
      if (!std::isfinite(y)) continue;
      if (std::isfinite(signal[s][t])) {
        fx.push_back(signal[s][t]);
        fy.push_back(y);
      }
      // The shifted pool also needs a bar k back, so it starts at bar k.
      if (t >= k && std::isfinite(signal[s][t - k])) {
        sx.push_back(signal[s][t - k]);
        sy.push_back(y);
      }
    }
  return {corr(fx, fy), corr(sx, sy)};
}

TEST(Lookahead, BlocksWithAndWithoutGapsSumAsTheWrittenOutPools) {
  // Nine symbols make blocks of 256 bars. Each case puts something in the
  // second block that a block read in place must not miss; the others stay
  // whole.
  const std::size_t symbols = 9, bars = 1100, last = 5;
  // The mark functions edit a fresh panel in place. A zero close, for instance, makes the returns
  // from its bar infinite, while those into it are -1 and stay in the pools.
  struct Case {
    const char* name;
    void (*mark)(std::vector<std::vector<double>>& signal, std::vector<std::vector<double>>& close);
  };
  const Case cases[] = {
      {"every block whole", [](auto&, auto&) {}},
      {"closes below 1", [](auto&, auto& close) {
         // Prices of order 100 drop to order 0.1. They and their returns stay finite, but the
         // block can no longer be taken as kept whole from its closes, so its returns have to be
         // checked.
         for (std::size_t t = 256; t < 512; ++t) close[2][t] *= 1e-3;
       }},
      {"a zero close", [](auto&, auto& close) { close[3][300] = 0; }},
      {"a return that overflows", [](auto&, auto& close) {
         // Both closes are finite, but 1e300 / 1e-300 is beyond the range of a double, so the
         // horizon 3 return from bar 600 is infinite. Checking the closes for NaN and infinity
         // alone would not reveal it.
         close[4][600] = 1e-300;
         close[4][603] = 1e300;
       }},
      {"missing closes and signals", [](auto& signal, auto& close) {
         // At horizon 5 this removes the return from bar 280 and the one from bar 275, which ends
         // there.
         close[5][280] = NAN;
         signal[6][400] = NAN;
         signal[0][511] = NAN;  // read back by the next block's shifted pairs
       }},
      {"an infinite signal", [](auto& signal, auto&) { signal[1][260] = INFINITY; }},
      {"the last block's closes", [](auto&, auto& close) { close[7][1099] = NAN; }},
  };
  std::mt19937_64 rng(21);
  std::normal_distribution<double> normal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto close = walks(symbols, bars, 17);
    std::vector<std::vector<double>> signal(symbols, std::vector<double>(bars));
    // The next bar's return, scaled by 20 to a deviation of about 0.4, gives horizon 1 a real
    // correlation. The last bar gets noise alone, so no signal is missing before the case is
    // marked.
    for (std::size_t s = 0; s < symbols; ++s)
      for (std::size_t t = 0; t < bars; ++t)
        signal[s][t] = normal(rng) + (t + 1 < bars ? 20 * (close[s][t + 1] / close[s][t] - 1) : 0.0);
    // Marking comes after the signals are built; otherwise a bad close would spread into them and
    // blur what the case tests.
    c.mark(signal, close);
    std::vector<std::array<double, 2>> want;
    for (std::size_t k = 1; k <= last; ++k) want.push_back(written_out_ics(signal, close, k));
    // Each case runs 2 x 2 x 2 = 8 ways against the same expected ICs. Three ranges cut the 1100
    // bars at 366 and 733, so blocks start at other bars than in a single range.
    for (std::size_t whole_cells : {BarRows::kWholeCells, std::size_t{0}})
      for (std::size_t ranges : {1u, 3u})
        for (bool shared : {false, true}) {
          BarRows signals(ColumnView::of(signal), bars, whole_cells), closes(ColumnView::of(close), bars, whole_cells);
          // Returns worked out once for many screens, covering more horizons than asked.
          auto returns = shared ? HorizonReturns::of(closes, last + 2) : nullptr;
          // A null table would make the sweep work out its own returns, and the shared case would
          // pass without testing anything. Here 7 x 1100 x 9 = 69300 cells are well under kCells.
          ASSERT_EQ(returns != nullptr, shared);
          auto got = pooled_ics(signals, closes, last, ranges, returns.get());
          for (std::size_t k = 0; k < last; ++k)
            for (std::size_t side = 0; side < 2; ++side)
              EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k][side]), std::bit_cast<std::uint64_t>(want[k][side]))
                  << (whole_cells ? "laid out" : "gathered") << ", " << ranges << " ranges, "
                  << (shared ? "shared" : "own") << " returns, horizon " << k + 1 << (side ? " shifted" : " forward");
        }
    EXPECT_TRUE(std::isfinite(want[0][0]) && std::isfinite(want[4][1]));
  }
}

TEST(Lookahead, BestHorizon) {
  struct Row {
    std::vector<LookaheadReport> horizons;
    std::int64_t chosen;
  };
  // keep_best reads only the forward IC and the flag, so the shifted IC can be a fixed 0.
  auto h = [](std::int64_t k, double ic, bool flagged) { return LookaheadReport{"", ic, 0.0, k, flagged}; };
  const Row rows[] = {
      {{h(1, 0.5, true), h(2, -0.6, true)}, 2},
      {{h(1, 0.6, true), h(2, -0.6, true)}, 1},   // an earlier horizon wins a tie
      {{h(1, 0.9, false), h(2, 0.3, true)}, 2},   // flagged beats unflagged
      {{h(1, 0.3, true), h(2, 0.9, false)}, 1},   // unflagged never replaces flagged
      {{h(1, 0.1, false), h(2, -0.2, false)}, 2},
  };
  for (const auto& row : rows) {
    std::optional<LookaheadReport> best;
    for (const auto& here : row.horizons) keep_best(best, here);
    // Stops before the dereference below if nothing was kept.
    ASSERT_TRUE(best);
    EXPECT_EQ(best->horizon, row.chosen);
  }
  // A strong forward IC whose shifted IC keeps more than half of it is no leak.
  auto not_flagged = report_of(LookaheadReport{"", 0.3, 0.2, 3, false});
  EXPECT_EQ(not_flagged.message,
            "No gross look-ahead pattern found (largest forward IC +0.300 at 3 bar(s)). This check catches gross leaks "
            "only.");
  // report_of takes the flag as given. A shifted IC of NaN prints as +nan, and a negative forward
  // IC keeps its sign although horizons are ranked by size.
  EXPECT_EQ(report_of(LookaheadReport{"", -0.61, NAN, 2, true}).message,
            "Possible look-ahead: signals correlate -0.61 with the next 2-bar return, and only +nan once shifted 2 "
            "bar(s) back. A real edge is rarely above 0.1. Check that each signal uses only data up to its own bar.");
}

}  // namespace
}  // namespace qv::lookahead
