/*
 * Checks the bar loop of run_backtest on small daily markets whose fills, costs and equity can be
 * worked out by hand, then checks that its overloads and its reduced result agree bit for bit. A
 * test fills a Market with one price column per symbol, adjusts the config from quiet(), and sends
 * weights through run(), or straight into run_backtest when it needs the error or a prebuilt
 * panel. With the lag these tests use, a weight row trades one bar later, so expected values sit
 * one bar after their weights. Numbers are compared exactly, so an expected expression rewritten
 * in another order of operations can fail by its last bit.
 */
#include "qv-engine/backtest.h"

#include "qv-engine/lookahead.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace qv::vectorized {
namespace {

// Times are nanoseconds since the epoch. Bar b lies at kMonday + b * kDay, so the dates quoted in
// warnings follow from the bar: bar 2 is 2020-01-08 and bar 8 is 2020-01-14.
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kMonday = 18'267 * kDay;  // 2020-01-06

// Columns are indexed by symbol first and bar second: close[s][b]. Prices and weights built here
// share one time index and one symbol order.
struct Market {
  std::vector<std::string> symbols;
  Columns close;
  std::optional<Columns> open;

  // The length comes from the first close column, so a Market needs at least one symbol before its
  // times can be read.
  std::vector<std::int64_t> times() const {
    std::vector<std::int64_t> out;
    for (std::size_t b = 0; b < close[0].size(); ++b) out.push_back(kMonday + std::int64_t(b) * kDay);
    return out;
  }
  frame::Ordered<Panel> fields() const {
    frame::Ordered<Panel> f;
    f.emplace_back("close", Panel{{times(), std::nullopt}, symbols, close});
    if (open) f.emplace_back("open", Panel{{times(), std::nullopt}, symbols, *open});
    return f;
  }
  Panel weights(Columns values) const { return {{times(), std::nullopt}, symbols, std::move(values)}; }
};

// Turns the look-ahead screen off, so that warnings come from the checks and the loop alone, and
// fixes 252 periods a year, so that a yearly borrow rate divides into a known fee per bar. The
// tests also rest on the defaults left in place: 100000 of starting cash, a lag of one bar, fills
// at the close and no costs.
BacktestConfig quiet() {
  BacktestConfig config;
  config.check_lookahead = false;
  config.periods_per_year = 252;
  return config;
}

// A refused run is recorded as a failure with its message and yields an empty result, so the
// calling test carries on unless it asserts something about that result first.
BacktestResult run(const Market& m, Columns w, const BacktestConfig& config = quiet()) {
  auto r = run_backtest(m.weights(std::move(w)), m.fields(), config);
  EXPECT_TRUE(r) << r.error().message;
  return r.value_or(BacktestResult{});
}

TEST(BarLoop, WeightsTradeLagBarsLaterAtTheFillPrice) {
  Market m{{"A"}, {{40, 50, 55, 60}}, Columns{{45, 50, 52, 58}}};
  // Row 0 buys on bar 1. Row 1 trades on bar 2, where equity is 50000 + 1000 x 55 = 105000 and
  // half of it is about 954.5 shares, so some are sold. The NAN rows ask for no trade, which
  // leaves exactly two.
  auto r = run(m, {{0.5, 0.5, NAN, NAN}});
  ASSERT_EQ(r.trades.size(), 2u);
  EXPECT_EQ(r.positions[0][0], 0.0);
  EXPECT_EQ(r.trades[0].time, kMonday + kDay);
  EXPECT_EQ(r.trades[0].shares, 1000.0);  // 0.5 x 100000 / 50
  EXPECT_EQ(r.trades[0].kind, Trade::Kind::Rebalance);
  EXPECT_STREQ(kind_name(r.trades[0].kind), "rebalance");

  auto open = quiet();
  open.fill = "open";
  // Open and close are both 50 on bar 1, so only the second trade tells the two fills apart: 52 at
  // the open against 55 at the close.
  auto at_open = run(m, {{0.5, 0.5, NAN, NAN}}, open);
  EXPECT_EQ(at_open.trades[0].price, 50.0);
  EXPECT_EQ(at_open.trades[1].price, 52.0);
}

// Slippage moves a buy from 50 to 50.05, while the share count and the turnover still use the
// unslipped 50. Commission is taken on the slipped notional: 5 bps of 50050 is 25.025. Slippage is
// reported as 1000 x 0.05 = 50 but is already inside the fill price, so cash falls by 50050 +
// 25.025 and not by a further 50.
TEST(BarLoop, CostsOfOneFill) {
  Market m{{"A"}, {{50, 50, 50}}, std::nullopt};
  auto config = quiet();
  config.slippage_bps = 10;
  config.commission_bps = 5;
  auto r = run(m, {{0.5, NAN, NAN}}, config);
  ASSERT_EQ(r.trades.size(), 1u);
  const auto& t = r.trades[0];
  EXPECT_EQ(t.fill_price, 50 + 50 * 10.0 / 10000);
  EXPECT_EQ(t.shares, 1000.0);
  EXPECT_EQ(t.commission, 5 * (1000 * t.fill_price) / 10000);
  EXPECT_EQ(t.slippage, std::fabs(1000 * (t.fill_price - 50)));
  EXPECT_EQ(r.commission[1], t.commission);
  EXPECT_EQ(r.cash[1], 100000 - (1000 * t.fill_price + t.commission));
  EXPECT_EQ(r.turnover[1], 50000.0 / 100000);
}

// B, C and D have a missing, a zero and a negative price on bar 1, and all three count as no fill
// price.
TEST(BarLoop, SymbolsWithoutAFillPriceKeepTheirHolding) {
  Market m{{"A", "B", "C", "D"}, {{10, 10, 10}, {10, NAN, 10}, {10, 0, 10}, {10, -1, 10}}, std::nullopt};
  Columns w = {{0.25, 0.1, 0.1}, {0.25, 0.1, 0.1}, {0.25, 0.1, 0.1}, {0.25, 0.1, 0.1}};
  auto r = run(m, w);
  // Bar 1 buys A alone (the others have no usable price), sized on all of equity.
  EXPECT_EQ(r.positions[0][1], 2500.0);
  EXPECT_EQ(r.positions[1][1], 0.0);
  EXPECT_EQ(r.positions[2][1], 0.0);
  EXPECT_EQ(r.positions[3][1], 0.0);
  // When its price returns, B trades on the row due on bar 2, which asks for 0.1 x 100000 / 10 =
  // 1000 shares. The missed 0.25 is not caught up.
  EXPECT_EQ(r.positions[1][2], 1000.0);
}

// Bar 1 buys 1000 shares at 100. On bar 2 equity is 110000 and the target of -1 is 1000 shares
// short, so a single trade of -2000 crosses zero. Its first half closes the long for a profit of
// 10000, and the rest opens a short that is not yet a closed trade.
TEST(BarLoop, AReversalClosesOnceAndOpensAtTheFillPrice) {
  Market m{{"A"}, {{100, 100, 110, 120}}, std::nullopt};
  auto r = run(m, {{1.0, -1.0, NAN, NAN}});
  ASSERT_EQ(r.trades.size(), 2u);
  EXPECT_EQ(r.trades[1].shares, -2000.0);
  EXPECT_EQ(r.statistics.n_closed_trades, 1u);
  EXPECT_EQ(r.statistics.avg_trade, 1000 * (110.0 - 100.0));
  // Short 1000 at 110, then 120: equity 110000 - 10000.
  EXPECT_EQ(r.equity[3], 100000.0);
}

TEST(BarLoop, BorrowIsChargedOnShortsAtTheLastPrice) {
  Market m{{"A"}, {{100, 100, NAN, 100}}, std::nullopt};
  auto config = quiet();
  config.borrow_bps_annual = 100;
  auto r = run(m, {{-0.5, NAN, NAN, NAN}}, config);
  // The short of 500 shares is worth 50000, so 100 bps a year is 500, or about 1.98 per bar. It is
  // due from the bar of the fill onward, and bar 2, which has no price, is charged on the last
  // known 100.
  double fee = 100 * (500 * 100.0) / 10000 / 252;
  EXPECT_EQ(r.borrow[0], 0.0);
  EXPECT_EQ(r.borrow[1], fee);
  EXPECT_EQ(r.borrow[2], fee);
  EXPECT_EQ(r.borrow[3], fee);
}

TEST(BarLoop, TheLookAheadWarningComesBeforeTheChecksAndTheLoopsOwn) {
  // Signals that see the next bar, fifty times levered against it, and one
  // partial row: the screen runs beside the loop, which the leverage ruins,
  // and its warning still comes first.
  constexpr std::size_t n = 120;
  Market m{{"A", "B"}, Columns(2, std::vector<double>(n)), std::nullopt};
  for (std::size_t s = 0; s < 2; ++s)
    for (std::size_t b = 0; b < n; ++b) m.close[s][b] = 50 + 10 * std::sin(double(b) * (1.3 + double(s))) + double(b % 7);
  // The last row stays zero because it has no next bar to look at.
  Columns w(2, std::vector<double>(n, 0.0));
  for (std::size_t s = 0; s < 2; ++s)
    for (std::size_t b = 0; b + 1 < n; ++b) w[s][b] = -50 * (m.close[s][b + 1] / m.close[s][b] - 1);
  // The cell beside it in the same row is filled, which makes the row partly empty and raises the
  // second warning.
  w[1][20] = NAN;
  auto config = quiet();
  config.check_lookahead = true;
  auto r = run(m, w, config);
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_TRUE(r.warnings[0].starts_with("Possible look-ahead: signals correlate -1.00")) << r.warnings[0];
  EXPECT_TRUE(r.warnings[1].starts_with("1 weight row(s) have some empty cells")) << r.warnings[1];
  EXPECT_TRUE(r.warnings[2].starts_with("Ruin:")) << r.warnings[2];
  // Without the screen the remaining warnings must be the same and in the same order, so the
  // screen adds its own line and changes nothing else in the list.
  config.check_lookahead = false;
  EXPECT_EQ(run(m, w, config).warnings, std::vector<std::string>(r.warnings.begin() + 1, r.warnings.end()));
}

// Three times leverage buys 3000 shares for 300000 and leaves cash at -200000. At 60 the shares
// are worth 180000, so equity would be -20000: it is reported as 0, the holding is closed at 60
// without commission, and the later rise back to 100 earns nothing.
TEST(BarLoop, RuinClosesEverythingOnceAndStopsTrading) {
  Market m{{"A"}, {{100, 100, 60, 10, 50, 100}}, std::nullopt};
  auto r = run(m, {{3, 3, 3, 3, 3, 3}});
  ASSERT_TRUE(r.statistics.ruined);
  EXPECT_EQ(r.equity[1], 100000.0);  // bought 3000 at 100 on credit
  EXPECT_EQ(r.equity[2], 0.0);
  EXPECT_EQ(r.equity[5], 0.0);
  EXPECT_EQ(r.cash[5], 0.0);
  // Equity is 0 both before and after these bars, where a plain ratio would give NaN; the reported
  // return is 0.
  EXPECT_EQ(r.returns[4], 0.0);
  EXPECT_EQ(r.returns[5], 0.0);
  std::size_t ruins = 0;
  for (const auto& t : r.trades) ruins += t.kind == Trade::Kind::Ruin;
  EXPECT_EQ(ruins, 1u);
  EXPECT_EQ(r.trades.back().kind, Trade::Kind::Ruin);
  EXPECT_EQ(r.trades.back().price, 60.0);
  EXPECT_EQ(r.trades.back().commission, 0.0);
  EXPECT_EQ(r.positions[0][5], 0.0);
  // The message ends in a minus sign because it gives the equity before it is set to 0, the only
  // place in these checks where the size of the shortfall shows.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings[0].starts_with(
      "Ruin: equity fell to zero or below on 2020-01-08 00:00:00. All positions were closed and trading stopped. "
      "Results after this date are not a recovery. Equity at that close: -"))
      << r.warnings[0];
  EXPECT_EQ(r.statistics.cagr, -1.0);
}

// The two views of a held symbol without a price differ: equity still values its 1000 shares at
// the last 100, while weight and gross exposure for that bar are 0. Exposure of 0 therefore
// doesn't mean that nothing is held.
TEST(BarLoop, AMissingCloseKeepsTheLastPriceButReportsNoWeight) {
  Market m{{"A"}, {{100, 100, NAN, 110}}, std::nullopt};
  auto r = run(m, {{1, NAN, NAN, NAN}});
  EXPECT_EQ(r.equity[2], r.equity[1]);
  EXPECT_EQ(r.weights[0][2], 0.0);
  EXPECT_EQ(r.weights[0][1], 1.0);
  EXPECT_EQ(r.gross[2], 0.0);
  EXPECT_EQ(r.net[1], 1.0);
}

TEST(BarLoop, DeadHoldingsAndStaleWarnings) {
  std::vector<double> dies(20, 10.0);
  // The last price is on bar 7, and bars 8 to 19 are the 12 missing bars that the warning counts.
  // The dead holding names bar 7, the last with a price, while the warning is dated from bar 8,
  // the first without one.
  for (std::size_t b = 8; b < 20; ++b) dies[b] = NAN;
  Market m{{"A", "B"}, {dies, std::vector<double>(20, 10.0)}, std::nullopt};
  Columns w(2, std::vector<double>(20, NAN));
  w[0][0] = 0.3;
  w[1][0] = 0.3;
  auto r = run(m, w);
  ASSERT_EQ(r.dead_holdings.size(), 1u);
  EXPECT_EQ(r.dead_holdings[0].symbol, 0u);
  EXPECT_EQ(r.dead_holdings[0].bar, 7u);
  EXPECT_EQ(r.dead_holdings[0].shares, 3000.0);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings[0].starts_with("A was held for 12 bars with no price (from 2020-01-14 00:00:00)."))
      << r.warnings[0];
}


// Bit patterns, so NaN compares equal to NaN.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  // Comparing bits also tells 0.0 from -0.0, which == treats as equal.
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

TEST(BarLoop, APanelBuiltOnceRunsAsThePricesItWasBuiltFrom) {
  // High and low beside open and close, a gap, an empty weight cell and a
  // leak for the screen: the caller's panel (with every field) gives what
  // the prices give, bit for bit.
  Market m{{"A", "B", "C"}, {}, Columns{}};
  for (std::size_t s = 0; s < 3; ++s) {
    std::vector<double> close, open;
    double p = 50 + 10 * double(s);
    for (std::size_t b = 0; b < 60; ++b) {
      p *= 1 + 0.01 * std::sin(double(b * (s + 2)));
      close.push_back(p);
      open.push_back(p * (1 + 0.002 * std::cos(double(b + s))));
    }
    m.close.push_back(close);
    // The market was created with an empty but present open, so columns can be added through it
    // here.
    m.open->push_back(open);
  }
  // The gap must be made before fields, high, low and the weights are derived from close. It also
  // leaves the weights of B empty on bars 29 and 30, since both ratios there use the missing
  // price. The open of bar 30 keeps its value.
  m.close[1][30] = NAN;
  auto fields = m.fields();
  Columns high = m.close, low = m.close;
  for (auto& column : high)
    for (auto& v : column) v *= 1.01;
  fields.emplace_back("high", Panel{{m.times(), std::nullopt}, m.symbols, high});
  fields.emplace_back("low", Panel{{m.times(), std::nullopt}, m.symbols, low});
  Columns w(3, std::vector<double>(60));
  for (std::size_t s = 0; s < 3; ++s)
    for (std::size_t b = 0; b < 60; ++b) w[s][b] = b + 1 < 60 ? 5 * (m.close[s][b + 1] / m.close[s][b] - 1) : 0.0;
  w[2][10] = NAN;
  auto weights = m.weights(w);

  auto config = quiet();
  config.fill = "open";
  config.commission_bps = 3;
  config.slippage_bps = 2;
  config.borrow_bps_annual = 50;
  config.check_lookahead = true;
  auto panel = config::to_panel(fields, weights.symbols);
  ASSERT_TRUE(panel && panel->high) << panel.error().message;
  auto from_prices = run_backtest(weights, fields, config);
  auto from_panel = run_backtest(weights, *panel, config);
  ASSERT_TRUE(from_prices && from_panel);
  EXPECT_EQ(from_panel->symbols, from_prices->symbols);
  EXPECT_EQ(from_panel->index.values, from_prices->index.values);
  for (auto series : {&BacktestResult::equity, &BacktestResult::returns, &BacktestResult::turnover, &BacktestResult::gross,
                      &BacktestResult::net, &BacktestResult::cash, &BacktestResult::commission,
                      &BacktestResult::slippage, &BacktestResult::borrow})
    EXPECT_EQ(bits((*from_panel).*series), bits((*from_prices).*series));
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(bits(from_panel->positions[s]), bits(from_prices->positions[s]));
    EXPECT_EQ(bits(from_panel->weights[s]), bits(from_prices->weights[s]));
  }
  ASSERT_EQ(from_panel->trades.size(), from_prices->trades.size());
  // Guards against agreement between two nearly empty trade lists.
  EXPECT_GT(from_panel->trades.size(), 100u);
  for (std::size_t i = 0; i < from_panel->trades.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(from_panel->trades[i].notional),
              std::bit_cast<std::uint64_t>(from_prices->trades[i].notional));
  EXPECT_EQ(from_panel->warnings, from_prices->warnings);
  ASSERT_FALSE(from_panel->warnings.empty());
  EXPECT_TRUE(from_panel->warnings[0].starts_with("Possible look-ahead")) << from_panel->warnings[0];
  EXPECT_EQ(from_panel->statistics.sharpe, from_prices->statistics.sharpe);

  // A panel of other symbols, or in another order, is refused after the settings are checked.
  auto reordered = config::to_panel(fields, std::vector<std::string>{"B", "A", "C"});
  EXPECT_EQ(run_backtest(weights, *reordered, config).error().message,
            "the price panel's symbols must be the weights' columns, in their order");
  auto bad = config;
  // The panel is still the reordered one, so two faults are present, and the message about the lag
  // shows which check comes first.
  bad.lag = 0;
  EXPECT_EQ(run_backtest(weights, *reordered, bad).error().message,
            "lag must be >= 1: a signal cannot trade on the bar that produced it");
  Market closes_only{m.symbols, m.close, std::nullopt};
  // Building a panel takes no config and succeeds without open prices; the run is what finds that
  // its fill needs them.
  auto no_open = config::to_panel(closes_only.fields(), weights.symbols);
  ASSERT_TRUE(no_open);
  EXPECT_EQ(run_backtest(weights, *no_open, config).error().message,
            "fill='open' needs open prices; pass a Dataset/panels with open, or use fill='close'");
}

TEST(BarLoop, AResultWithoutTradesAndWeightsKeepsEverythingElse) {
  // A market that trades every bar, costs and borrow, a symbol that dies
  // held (a dead holding and a stale warning), and one that ruins the run.
  std::vector<double> dies(40), lives(40);
  // The price of A ends after bar 24, so a position in it is held through 15 bars without a price.
  for (std::size_t b = 0; b < 40; ++b) {
    dies[b] = b < 25 ? 20 + std::sin(double(b)) : NAN;
    lives[b] = 30 * (1 + 0.02 * std::cos(double(3 * b)));
  }
  const Market held{{"A", "B"}, {dies, lives}, std::nullopt};
  // The negative weights on B keep a short open, so that borrow fees are part of what is compared.
  Columns held_weights{std::vector<double>(40, 0.4), std::vector<double>(40, -0.3)};
  const Market ruins{{"A"}, {{100, 100, 60, 10, 50, 100}}, std::nullopt};
  struct Case {
    const char* name;
    const Market* market;
    Columns weights;
  };
  const Case cases[] = {{"dead holding", &held, held_weights}, {"ruin", &ruins, {{3, 3, 3, 3, 3, 3}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = quiet();
    config.commission_bps = 3;
    config.slippage_bps = 2;
    config.borrow_bps_annual = 50;
    config.check_lookahead = true;
    auto full = run(*c.market, c.weights, config);
    config.full_result = false;
    auto lean = run(*c.market, c.weights, config);
    EXPECT_FALSE(full.trades.empty());
    // The reduced result drops the trades, weights and exposures but keeps positions. Statistics
    // drawn from trades, such as avg_trade and n_closed_trades, must still match below, so they
    // cannot depend on the returned trade list.
    EXPECT_TRUE(lean.trades.empty() && lean.weights.empty() && lean.gross.empty() && lean.net.empty());
    for (auto series : {&BacktestResult::equity, &BacktestResult::returns, &BacktestResult::turnover,
                        &BacktestResult::cash, &BacktestResult::commission, &BacktestResult::slippage,
                        &BacktestResult::borrow})
      EXPECT_EQ(bits(lean.*series), bits(full.*series));
    ASSERT_EQ(lean.positions.size(), full.positions.size());
    for (std::size_t s = 0; s < full.positions.size(); ++s) EXPECT_EQ(bits(lean.positions[s]), bits(full.positions[s]));
    EXPECT_EQ(lean.warnings, full.warnings);
    EXPECT_FALSE(full.warnings.empty());
    ASSERT_EQ(lean.dead_holdings.size(), full.dead_holdings.size());
    for (std::size_t i = 0; i < full.dead_holdings.size(); ++i)
      EXPECT_EQ(lean.dead_holdings[i].shares, full.dead_holdings[i].shares);
    const auto &a = lean.statistics, &b = full.statistics;
    // Taken as bits, a statistic that is NaN in both results counts as equal.
    EXPECT_EQ(bits({a.total_return, a.cagr, a.volatility, a.sharpe, a.sortino, a.max_drawdown, a.calmar, a.hit_rate,
                    a.avg_trade, a.periods_per_year}),
              bits({b.total_return, b.cagr, b.volatility, b.sharpe, b.sortino, b.max_drawdown, b.calmar, b.hit_rate,
                    b.avg_trade, b.periods_per_year}));
    EXPECT_EQ(a.n_closed_trades, b.n_closed_trades);
    EXPECT_EQ(a.ruined, b.ruined);
  }
}

TEST(BarLoop, RunsThatShareTheirPricesReadsGiveWhatEachGivesAlone) {
  // A symbol that dies held, one with a gap held past the stale limit, and
  // weights that the screen flags; the runs take turns on one panel's reads.
  const std::size_t bars = 80;
  Market m{{"A", "B", "C"}, {}, std::nullopt};
  for (std::size_t s = 0; s < 3; ++s) {
    std::vector<double> close;
    double p = 40 + 5 * double(s);
    for (std::size_t b = 0; b < bars; ++b) close.push_back(p *= 1 + 0.01 * std::sin(double(b * (s + 3))));
    m.close.push_back(close);
  }
  // A has no price from bar 50 to the end, which makes it the one dead holding. B misses bars 20
  // to 28 and then returns, so it gives the warning of 9 bars but no dead holding.
  for (std::size_t b = 50; b < bars; ++b) m.close[0][b] = NAN;
  for (std::size_t b = 20; b < 29; ++b) m.close[1][b] = NAN;
  Columns steady(3, std::vector<double>(bars, 0.3)), peeks(3, std::vector<double>(bars, 0.0));
  // Ratios that touch a missing price are not finite, and those cells keep 0 instead of becoming
  // empty. B is still held through its gap: the weight of bar 18 is traded on bar 19, and the 0
  // that follows falls due on bar 20, where there is no price to sell at.
  for (std::size_t s = 0; s < 3; ++s)
    for (std::size_t b = 0; b + 1 < bars; ++b)
      if (std::isfinite(m.close[s][b + 1] / m.close[s][b])) peeks[s][b] = 8 * (m.close[s][b + 1] / m.close[s][b] - 1);
  peeks[2][40] = NAN;

  auto config = quiet();
  config.commission_bps = 3;
  config.slippage_bps = 2;
  config.check_lookahead = true;
  auto panel = config::to_panel(m.fields(), m.symbols);
  ASSERT_TRUE(panel) << panel.error().message;
  const PriceReads reads = PriceReads::of(*panel, lookahead::horizon_count(config.lag, std::nullopt));
  ASSERT_TRUE(reads.returns);
  // The steady weights run again after the peeking ones, so anything that a run left behind in the
  // shared reads would show as a difference from the run alone.
  for (const Columns* w : {&steady, &peeks, &steady}) {
    auto weights = m.weights(*w);
    auto alone = run_backtest(weights, *panel, config);
    auto shared = run_backtest(weights, *panel, reads, config);
    ASSERT_TRUE(alone && shared);
    for (auto series : {&BacktestResult::equity, &BacktestResult::returns, &BacktestResult::turnover,
                        &BacktestResult::cash, &BacktestResult::commission, &BacktestResult::slippage})
      EXPECT_EQ(bits((*shared).*series), bits((*alone).*series));
    for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(bits(shared->positions[s]), bits(alone->positions[s]));
    EXPECT_EQ(shared->warnings, alone->warnings);
    ASSERT_EQ(shared->dead_holdings.size(), 1u);
    EXPECT_EQ(alone->dead_holdings.size(), 1u);
    EXPECT_EQ(shared->dead_holdings[0].bar, alone->dead_holdings[0].bar);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(shared->statistics.avg_trade),
              std::bit_cast<std::uint64_t>(alone->statistics.avg_trade));
  }
  // Both sides of what the reads carry show in the warnings.
  auto flagged = run_backtest(m.weights(peeks), *panel, reads, config);
  // Two warnings at least are needed, so that the first and the last checked below are different
  // lines.
  ASSERT_TRUE(flagged && flagged->warnings.size() >= 2);
  EXPECT_TRUE(flagged->warnings.front().starts_with("Possible look-ahead")) << flagged->warnings.front();
  EXPECT_TRUE(flagged->warnings.back().starts_with("B was held for 9 bars with no price")) << flagged->warnings.back();
}

}  // namespace
}  // namespace qv::vectorized

namespace qv::vectorized {
namespace {

TEST(BarLoop, NoWeightColumnsHoldsCash) {
  frame::Ordered<Panel> fields;
  fields.emplace_back("close", Panel{{{kMonday, kMonday + kDay, kMonday + 2 * kDay}, std::nullopt}, {"A"}, {{1, 2, 3}}});
  // The weights have no columns and only two bars against three bars of prices. The result follows
  // the bars of the prices, with three equity values, and symbol A is left out because the weights
  // don't name it.
  Panel none{{{kMonday, kMonday + kDay}, std::nullopt}, {}, {}};
  auto r = run_backtest(none, fields, quiet());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->symbols.empty());
  EXPECT_EQ(r->equity, (std::vector<double>{100000, 100000, 100000}));
  EXPECT_TRUE(r->trades.empty());
  EXPECT_EQ(r->statistics.total_return, 0.0);
  EXPECT_EQ(r->gross, (std::vector<double>{0, 0, 0}));

  // No bars at all is a valid run and not an error: the series are empty and the yearly growth
  // rate is NaN, since there is no span to measure it over.
  frame::Ordered<Panel> empty;
  empty.emplace_back("close", Panel{{{}, std::nullopt}, {"A"}, {{}}});
  auto nothing = run_backtest(Panel{{{}, std::nullopt}, {"A"}, {{}}}, empty, quiet());
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_TRUE(nothing->equity.empty());
  EXPECT_TRUE(std::isnan(nothing->statistics.cagr));
}

}  // namespace
}  // namespace qv::vectorized
