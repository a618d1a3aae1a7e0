// The engine against the same backtest written in numpy: every series,
// trade, statistic, warning and refusal text must agree, on fixtures and on
// random panels with missing prices, halted and dead symbols, weights that
// change sign, partial rows and costs.
#include <random>

#include <gtest/gtest.h>

#include "qv-engine/testdata/numpy_reference.h"

namespace qv::engine_testing {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t k2020 = 18'262 * kDay;  // 2020-01-01, a Wednesday

// Settings for random_case. missing covers only the randomly placed gaps; the halted, late and
// stopped spans come on top when there are enough symbols.
struct Shape {
  std::size_t bars = 120;
  std::size_t symbols = 5;
  std::int64_t step = kDay;
  bool weekdays_only = true;
  std::optional<std::string> tz;
  bool ohlc = true;
  double missing = 0.03;    // share of close cells that are NaN
  double weight_rows = 1.0;  // share of bars with a weight row
  double empty_cells = 0.05;
  double leverage = 1.0;
};

std::vector<std::int64_t> bar_times(const Shape& shape) {
  std::vector<std::int64_t> times;
  // The loop counts the bars kept, not the steps taken, so skipped weekends lengthen the span
  // instead of leaving fewer than shape.bars entries.
  for (std::int64_t t = k2020; times.size() < shape.bars; t += shape.step) {
    // Day 0 of the Unix epoch was a Thursday, 3 when Monday is 0, hence the + 3. For k2020, (18262
    // + 3) % 7 is 2, a Wednesday.
    std::int64_t weekday = ((t / kDay) + 3) % 7;  // Monday 0
    if (shape.weekdays_only && shape.step >= kDay && weekday > 4) continue;
    times.push_back(t);
  }
  return times;
}

// Prices, gaps and weights all come from one generator, so a draw added or moved changes
// everything drawn after it for the same seed.
Case random_case(std::uint64_t seed, const Shape& shape) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit;
  Case c;
  c.times = bar_times(shape);
  c.tz = shape.tz;
  c.weight_tz = shape.tz;
  std::size_t B = shape.bars, S = shape.symbols;
  for (std::size_t s = 0; s < S; ++s) c.symbols.push_back(fmt::format("S{}", s));
  c.close.assign(S, std::vector<double>(B));
  Columns open(S, std::vector<double>(B)), high = open, low = open;
  for (std::size_t s = 0; s < S; ++s) {
    double price = 20 + 80 * unit(rng);
    for (std::size_t b = 0; b < B; ++b) {
      double o = price * (1 + 0.005 * normal(rng));
      price *= std::exp(0.02 * normal(rng));
      c.close[s][b] = price;
      open[s][b] = o;
      high[s][b] = std::max(o, price) * (1 + 0.01 * unit(rng));
      low[s][b] = std::min(o, price) * (1 - 0.01 * unit(rng));
      // Only the stored cell becomes NaN. price itself goes on, so the walk resumes after a gap,
      // and high and low stay numbers on such bars.
      if (unit(rng) < shape.missing) c.close[s][b] = NAN;
      if (unit(rng) < shape.missing) open[s][b] = NAN;
    }
  }
  // A halted symbol, one that starts late and one that stops for good.
  if (S > 1)
    for (std::size_t b = B / 3; b < B / 3 + 8 && b < B; ++b) c.close[1][b] = open[1][b] = NAN;
  if (S > 2)
    for (std::size_t b = 0; b < 15 && b < B; ++b) c.close[2][b] = open[2][b] = NAN;
  // Blanks the last 12 bars. Taking the smaller of B and 12 keeps the unsigned start from wrapping
  // on a shorter panel.
  if (S > 3)
    for (std::size_t b = B - std::min<std::size_t>(B, 12); b < B; ++b) c.close[3][b] = open[3][b] = NAN;
  if (shape.ohlc) {
    c.open = std::move(open);
    c.high = std::move(high);
    c.low = std::move(low);
  }

  c.weight_symbols = c.symbols;
  // Weight columns can stand in another order than the price columns, so they have to be matched
  // by name and not by position.
  std::shuffle(c.weight_symbols.begin(), c.weight_symbols.end(), rng);
  std::vector<std::size_t> rows;
  // unit stays below 1, so a weight_rows of 1.0 keeps every bar.
  for (std::size_t b = 0; b < B; ++b)
    if (unit(rng) < shape.weight_rows) rows.push_back(b);
  for (auto b : rows) c.weight_times.push_back(c.times[b]);
  c.weights.assign(S, std::vector<double>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool empty_row = unit(rng) < 0.05;
    for (std::size_t s = 0; s < S; ++s) {
      // Weights drift across zero, so positions change sign.
      double w = shape.leverage * (normal(rng) + std::sin(double(r) / 9 + double(s))) / double(S);
      c.weights[s][r] = empty_row || unit(rng) < shape.empty_cells ? NAN : w;
    }
  }
  return c;
}

// Several costs are switched off by a first draw, so over many seeds both the free and the charged
// case come up; the amount is drawn only when the cost is on.
BacktestConfig random_costs(std::uint64_t seed) {
  std::mt19937_64 rng(seed * 7919);
  std::uniform_real_distribution<double> unit;
  BacktestConfig config;
  config.commission_bps = 10 * unit(rng);
  config.commission_fixed = unit(rng) < 0.5 ? 0.0 : unit(rng);
  config.slippage_bps = 5 * unit(rng);
  config.slippage_range_frac = unit(rng) < 0.5 ? 0.0 : 0.1 * unit(rng);
  config.borrow_bps_annual = unit(rng) < 0.3 ? 0.0 : 200 * unit(rng);
  config.risk_free_rate = unit(rng) < 0.5 ? 0.0 : 0.03;
  config.fill = unit(rng) < 0.5 ? "open" : "close";
  config.lag = unit(rng) < 0.8 ? 1 : 3;
  return config;
}

// What the compared runs went through, so a fixture that stops reaching a
// branch shows up.
struct Seen {
  // Totals over the accepted runs. stale, partial and ruins count warnings by their text, dead
  // counts dead_holdings entries, and reversals adds up n_closed_trades.
  std::size_t stale = 0, partial = 0, dead = 0, reversals = 0, ruins = 0;
};

// Numpy runs once for the whole list, and its answers are matched to ours by position. A case it
// refuses must be refused here with the same message. A failed ASSERT leaves this function, so
// later cases go uncompared.
void expect_parity(const std::vector<Case>& cases, Seen& seen) {
  auto refs = run_numpy(cases);
  EXPECT_EQ(refs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size() && i < refs.size(); ++i) {
    SCOPED_TRACE(fmt::format("case {}", i));
    auto weights = cases[i].weights_panel();
    auto prices = cases[i].price_fields();
    auto ours = vectorized::run_backtest(weights, prices, cases[i].config);
    if (refs[i].error) {
      ASSERT_FALSE(ours) << "numpy refused: " << *refs[i].error;
      EXPECT_EQ(ours.error().message, *refs[i].error);
      continue;
    }
    ASSERT_TRUE(ours) << ours.error().message;
    expect_matches(*ours, refs[i]);
    for (const auto& w : ours->warnings) {
      seen.stale += w.find("bars with no price") != std::string::npos;
      seen.partial += w.find("have some empty cells") != std::string::npos;
      seen.ruins += w.starts_with("Ruin:");
    }
    seen.dead += ours->dead_holdings.size();
    seen.reversals += ours->statistics.n_closed_trades;
  }
}

void expect_parity(const std::vector<Case>& cases) {
  Seen ignored;
  expect_parity(cases, ignored);
}

TEST(NumpyParity, RandomPanelsWithCostsGapsAndSignChanges) {
  std::vector<Case> cases;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    Shape shape;
    shape.symbols = 1 + seed % 11;
    shape.bars = 40 + (seed * 37) % 300;
    shape.weight_rows = seed % 3 == 0 ? 0.6 : 1.0;
    shape.ohlc = seed % 4 != 3;
    auto c = random_case(seed, shape);
    c.config = random_costs(seed);
    // Without open prices a fill at the open is refused, so the random choice is overridden.
    if (!shape.ohlc) c.config.fill = "close";
    // Each arm names Rebalance because the conditional operator needs one common type for the
    // strings and the integer.
    c.config.rebalance = seed % 5 == 0 ? Rebalance(std::string("W")) : seed % 7 == 0 ? Rebalance(std::int64_t{3}) : Rebalance(std::string("every"));
    cases.push_back(std::move(c));
  }
  Seen seen;
  expect_parity(cases, seen);
  EXPECT_GT(seen.stale, 0u);
  EXPECT_GT(seen.partial, 0u);
  EXPECT_GT(seen.dead, 0u);
  EXPECT_GT(seen.reversals, 0u);
}

TEST(NumpyParity, WidePanelsCrossTheSumBlocks) {
  // 150 symbols split the pairwise sums of a bar's weights; 2,000 bars the
  // statistics' sums several times over.
  Shape wide;
  // A row of 150 values is above the 128 summed without a split. split_point(150) is 75 - 3 = 72,
  // so the parts hold 72 and 78.
  wide.symbols = 150;
  wide.bars = 60;
  Shape long_;
  long_.symbols = 3;
  long_.bars = 2000;
  long_.missing = 0.1;
  std::vector<Case> cases = {random_case(101, wide), random_case(102, long_)};
  cases[0].config = random_costs(101);
  cases[1].config = random_costs(102);
  expect_parity(cases);
}

TEST(NumpyParity, PanelsLargeEnoughToBeWorkedOnSideBySide) {
  // A million cells: the price columns, the positions, the weights and their
  // sums are worked on by several threads, each column or range of bars by one.
  Shape shape;
  shape.symbols = 200;
  shape.bars = 5000;
  auto c = random_case(111, shape);
  c.config = random_costs(111);
  c.config.fill = "open";
  expect_parity({c});
}

TEST(NumpyParity, CalendarsZonesAndIntradayBars) {
  Shape zoned;
  // random_case gives this zone to prices and weights alike, since differing zones are refused.
  zoned.tz = "America/New_York";
  Shape hourly;
  // An hour in nanoseconds; 300 such bars starting on a Wednesday cover 12.5 days and so two
  // weekends.
  hourly.step = 3'600'000'000'000;
  hourly.weekdays_only = false;
  hourly.bars = 300;
  Shape weekends;
  weekends.weekdays_only = false;
  std::vector<Case> cases = {random_case(201, zoned), random_case(202, hourly), random_case(203, weekends),
                             random_case(204, zoned)};
  cases[0].config.rebalance = std::string("M");
  cases[1].config.rebalance = std::string("W");
  cases[3].config.rebalance = std::string("W");
  cases[3].config.periods_per_year = 250;
  expect_parity(cases);
}

TEST(NumpyParity, LeverageRuinsTheRun) {
  Shape shape;
  shape.symbols = 3;
  shape.missing = 0;
  shape.empty_cells = 0;
  auto c = random_case(301, shape);
  c.config.check_lookahead = false;
  // Three weights of 4 make 12 times equity, on which a 95% fall comes to about 11.4 times equity.
  for (auto& column : c.weights)
    for (auto& w : column) w = 4.0;
  // A crash of every symbol halfway through wipes out a 12x long book.
  for (auto& column : c.close)
    for (std::size_t b = 60; b < column.size(); ++b) column[b] *= 0.05;
  // Copied after the crash, so the factor of 400 below acts on closes already cut to 0.05 and
  // leaves them at 20 times their first values, a rise that ruins a book 12 times short.
  auto short_book = c;
  for (auto& column : short_book.weights)
    for (auto& w : column) w = -4.0;
  for (auto& column : short_book.close)
    for (std::size_t b = 60; b < column.size(); ++b) column[b] *= 400;
  short_book.config.borrow_bps_annual = 50;
  Seen seen;
  expect_parity({c, short_book}, seen);
  EXPECT_EQ(seen.ruins, 2u);
}

TEST(NumpyParity, SignalsThatSeeTheNextBarAreFlagged) {
  Shape shape;
  shape.symbols = 4;
  shape.missing = 0;
  // With four symbols the halted, late and stopped spans stay NaN, and a signal worked out from a
  // missing close is NaN too.
  shape.empty_cells = 0;
  auto c = random_case(401, shape);
  for (std::size_t s = 0; s < c.weights.size(); ++s) {
    // The weight columns are shuffled, so the price column is read from the name: S2 is column 2.
    std::size_t p = std::stoul(c.weight_symbols[s].substr(1));
    // weight_rows is 1.0, so weight row b belongs to bar b. Each weight is the return from b to b
    // + 1, hence the correlation of +1.00; the last row has no next bar and keeps its random
    // weight.
    for (std::size_t b = 0; b + 1 < c.times.size(); ++b) c.weights[s][b] = c.close[p][b + 1] / c.close[p][b] - 1;
  }
  auto ours = vectorized::run_backtest(c.weights_panel(), c.price_fields(), c.config);
  ASSERT_TRUE(ours);
  ASSERT_FALSE(ours->warnings.empty());
  EXPECT_TRUE(ours->warnings[0].starts_with("Possible look-ahead: signals correlate +1.00 with the next 1-bar return"))
      << ours->warnings[0];
  expect_parity({c});
}

struct Refusal {
  const char* name;
  void (*breaks)(Case&);
  const char* message;
};

TEST(NumpyParity, EveryRefusalTextMatches) {
  // The lag entry breaks two settings at once and so fixes which is reported first. The symbols
  // entry expects unknown names in column order, ZZZ before AAA, and the times entry shifts five
  // rows while its message shows three.
  const Refusal refusals[] = {
      {"fill", [](Case& c) { c.config.fill = "Open"; }, "fill must be 'open' or 'close'"},
      {"lag", [](Case& c) { c.config.lag = 0; c.config.initial_cash = -1; },
       "lag must be >= 1: a signal cannot trade on the bar that produced it"},
      {"cash", [](Case& c) { c.config.initial_cash = NAN; }, "initial_cash must be positive"},
      {"commission", [](Case& c) { c.config.commission_bps = -1; }, "commission_bps must be >= 0"},
      {"fixed", [](Case& c) { c.config.commission_fixed = -1e-9; }, "commission_fixed must be >= 0"},
      {"slippage", [](Case& c) { c.config.slippage_bps = -2; }, "slippage_bps must be >= 0"},
      {"range", [](Case& c) { c.config.slippage_range_frac = -0.5; }, "slippage_range_frac must be >= 0"},
      {"borrow", [](Case& c) { c.config.borrow_bps_annual = -3; }, "borrow_bps_annual must be >= 0"},
      {"symbols", [](Case& c) { c.weight_symbols[0] = "ZZZ"; c.weight_symbols[2] = "AAA"; },
       "No prices for symbols ['ZZZ', 'AAA']"},
      {"open", [](Case& c) { c.open.reset(); c.config.fill = "open"; },
       "fill='open' needs open prices; pass a Dataset/panels with open, or use fill='close'"},
      {"zone", [](Case& c) { c.tz = "America/New_York"; },
       "Weights and prices use different time zone settings (weights: None, prices: America/New_York). Localize or "
       "convert one of them first."},
      {"times", [](Case& c) { for (int i = 0; i < 5; ++i) c.weight_times[i] += kDay / 2; },
       "5 weight timestamp(s) are not in the price index (e.g. 2020-01-01 12:00:00, 2020-01-02 12:00:00, 2020-01-03 "
       "12:00:00). Align weights to bar timestamps; weekend or holiday rows would never trade."},
      {"duplicates", [](Case& c) { c.weight_times[1] = c.weight_times[0]; for (auto& w : c.weights) w[1] = w[0]; },
       "cannot reindex on an axis with duplicate labels"},
      {"rebalance", [](Case& c) { c.config.rebalance = std::string("Q"); },
       "rebalance must be 'every', an int, 'W' or 'M'"},
      {"every n", [](Case& c) { c.config.rebalance = std::int64_t{0}; }, "rebalance N must be >= 1"},
  };
  std::vector<Case> cases;
  for (const auto& r : refusals) {
    Shape shape;
    shape.symbols = 3;
    auto c = random_case(501, shape);
    r.breaks(c);
    cases.push_back(std::move(c));
  }
  auto refs = run_numpy(cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(refusals[i].name);
    auto ours = vectorized::run_backtest(cases[i].weights_panel(), cases[i].price_fields(), cases[i].config);
    ASSERT_FALSE(ours);
    // Both sides are held to the literal text, so the engine and the numpy code cannot change a
    // message together unnoticed.
    EXPECT_EQ(ours.error().message, refusals[i].message);
    ASSERT_TRUE(refs[i].error);
    EXPECT_EQ(*refs[i].error, refusals[i].message);
  }
}

}  // namespace
}  // namespace qv::engine_testing
