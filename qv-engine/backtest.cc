#include "qv-engine/backtest.h"

#include <cmath>
#include <future>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "qv-data/time/timestamp.h"
#include "qv-engine/bar_blocks.h"
#include "qv-engine/calendar.h"
#include "qv-engine/list_pages.h"
#include "qv-engine/weight_checks.h"
#include "qv-json/pyfmt.h"

namespace qv::vectorized {
namespace {

constexpr double kMinOrder = 1e-12;
// Trades reserved at most up front (256 MB); a run that makes more grows the list.
constexpr std::size_t kMaxReservedTrades = std::size_t{1} << 22;
// Trades reserved from which the lists' pages are mapped in ahead of the loop (4 MB).
constexpr std::size_t kTradesMappedAhead = std::size_t{1} << 16;

// At most the trades a run makes: a symbol trades towards a nonzero weight
// or, with a weight of 0, out of its whole holding, which only a trade of the
// first kind opens again; ruin closes each symbol at most once.
std::size_t trade_bound(const CheckedWeights& checked, std::size_t lag) {
  const BarRows& signals = checked.signals;
  std::size_t bars = signals.bars(), symbols = signals.symbols(), weights = 0;
  std::size_t block = bar_blocks::block_bars(symbols);
  std::vector<double> buffer;
  for (std::size_t b0 = 0; b0 + lag < bars; b0 += block) {
    std::size_t n = std::min(block, bars - lag - b0);
    const double* rows = signals.rows(b0, n, buffer);
    for (std::size_t k = 0; k < n; ++k) {
      if (!checked.trade_mask[b0 + k]) continue;
      for (std::size_t s = 0; s < symbols; ++s) weights += rows[k * symbols + s] != 0 && !std::isnan(rows[k * symbols + s]);
    }
  }
  return 2 * weights + symbols;
}

// Sums over symbols here are plain running sums, in symbol order.
struct Book {
  std::vector<double> held, last;
  double cash;

  // Cash plus each holding at its price; NaN terms are left out.
  template <class Price>
  double value(Price price) const {
    double sum = 0.0;
    for (std::size_t s = 0; s < held.size(); ++s) {
      double v = held[s] * price(s);
      if (!std::isnan(v)) sum += v;
    }
    return cash + sum;
  }
};

// One bar's prices and targets, each a row over the symbols.
struct BarRow {
  const double* fill;
  const double* close;
  const double* target;  // the signals of bar b - lag: NaN holds no weight
  const double* range;   // high - low; null without slippage by range
};

struct Loop {
  const BacktestConfig& config;
  const PricePanel& panel;
  const CheckedWeights& checked;
  const BarRows& fill;
  double periods_per_year;
  Ledger ledger;
  Realizer realizer;
  std::vector<std::string>& warnings;

  void rebalance(std::size_t b, const BarRow& row, Book& book) {
    std::size_t symbols = book.held.size();
    double equity = book.value([&](std::size_t s) {
      double p = row.fill[s];
      return std::isfinite(p) ? p : book.last[s];
    });
    // The running sums and the settings live in locals for the loop, so that
    // they stay in registers; each sum still adds its terms in symbol order.
    const double slippage_bps = config.slippage_bps, range_frac = config.slippage_range_frac;
    const double commission_fixed = config.commission_fixed, commission_bps = config.commission_bps;
    double* held = book.held.data();
    double cash = book.cash, commission_sum = ledger.commission[b], slippage_sum = ledger.slippage[b];
    double traded = 0.0;
    for (std::size_t s = 0; s < symbols; ++s) {
      double p = row.fill[s];
      if (!(std::isfinite(p) && p > 0)) continue;
      double w = row.target[s];
      // Nothing held and nothing wanted: the order below would be ±0 or NaN,
      // never traded, so most symbols of a bar skip its division.
      if (held[s] == 0 && (w == 0 || std::isnan(w))) continue;
      double q = equity * (std::isnan(w) ? 0.0 : w) / p - held[s];
      if (std::isnan(q) || std::fabs(q) <= kMinOrder) continue;
      double g = p * slippage_bps / 10000;
      if (row.range) {
        double hl = row.range[s];
        if (std::isfinite(hl) && hl > 0) g += range_frac * hl;
      }
      // p + g for a buy, p - g for a sale (q is never 0 here), without a branch.
      double x = p + std::copysign(1.0, q) * g;
      held[s] += q;
      double commission = commission_fixed + commission_bps * (std::fabs(q) * x) / 10000;
      double slippage = std::fabs(q * (x - p));
      commission_sum += commission;
      slippage_sum += slippage;
      realizer.fill(s, q, x);
      if (config.full_result)
        ledger.trades.push_back({Trade::Kind::Rebalance, static_cast<std::uint32_t>(s), panel.index.values[b], q, p, x,
                                 q * x, commission, slippage});
      cash -= q * x + commission;
      traded += std::fabs(p * q);
    }
    book.cash = cash;
    ledger.commission[b] = commission_sum;
    ledger.slippage[b] = slippage_sum;
    ledger.turnover[b] = equity != 0 ? traded / equity : 0.0;
  }

  void ruin(std::size_t b, double equity, Book& book) {
    for (std::size_t s = 0; s < book.held.size(); ++s) {
      double held = book.held[s];
      if (held == 0) continue;
      double price = book.last[s];
      realizer.fill(s, -held, price);
      if (config.full_result)
        ledger.trades.push_back({Trade::Kind::Ruin, static_cast<std::uint32_t>(s), panel.index.values[b], -held, price,
                                 price, price * -held, 0.0, 0.0});
      book.held[s] = 0.0;
    }
    auto when = fmt::format(
        "Ruin: equity fell to zero or below on {}. All positions were closed and trading stopped. Results after this "
        "date are not a recovery.",
        time::fmt_timestamp(panel.index.values[b], panel.index.tz));
    warnings.push_back(fmt::format("{} Equity at that close: {}.", when, pyfmt::fmt_thousands2(equity)));
    book.cash = 0.0;
  }

  // Returns whether the run was ruined on this bar.
  bool bar(std::size_t b, const BarRow& row, bool ruined, Book& book, double* held_after) {
    std::size_t symbols = book.held.size();
    auto lag = static_cast<std::size_t>(config.lag);
    if (!ruined && b >= lag && checked.trade_mask[b - lag]) rebalance(b, row, book);
    for (std::size_t s = 0; s < symbols; ++s)
      if (std::isfinite(row.close[s])) book.last[s] = row.close[s];
    if (config.borrow_bps_annual != 0) {
      double short_value = 0.0;
      for (std::size_t s = 0; s < symbols; ++s) {
        double v = std::max(-book.held[s], 0.0) * book.last[s];
        if (!std::isnan(v)) short_value += v;
      }
      double fee = config.borrow_bps_annual * short_value / 10000 / periods_per_year;
      ledger.borrow[b] = fee;
      book.cash -= fee;
    }
    double equity = book.value([&](std::size_t s) { return book.last[s]; });
    bool ruins = equity <= 0 && !ruined;
    if (ruins) {
      ruin(b, equity, book);
      equity = 0.0;
    }
    ledger.equity[b] = equity;
    ledger.cash[b] = book.cash;
    std::copy(book.held.begin(), book.held.end(), held_after);
    return ruins;
  }

  // after_block() once the trades of each block of bars are in.
  template <class AfterBlock>
  void run(const AfterBlock& after_block) {
    std::size_t bars = panel.index.values.size();
    std::size_t symbols = panel.symbols.size();
    auto lag = static_cast<std::size_t>(config.lag);
    bool by_range = config.slippage_range_frac != 0 && panel.high && panel.low;
    Book book{std::vector<double>(symbols, 0.0), std::vector<double>(symbols, NAN), config.initial_cash};
    bool ruined = false;
    std::size_t block = bar_blocks::block_bars(symbols);
    std::vector<double> fill_rows, close_rows, signal_rows, ranges, held(block * symbols);
    for (std::size_t b0 = 0; b0 < bars; b0 += block) {
      std::size_t n = std::min(block, bars - b0);
      const double* closes = checked.close->rows(b0, n, close_rows);
      const double* fills = &fill == checked.close.get() ? closes : fill.rows(b0, n, fill_rows);
      // The signals trading in this block: those of lag bars before its bars.
      std::size_t first = std::max(b0, lag) - lag, end = b0 + n > lag ? b0 + n - lag : 0;
      const double* signals = first < end ? checked.signals.rows(first, end - first, signal_rows) : nullptr;
      if (by_range)
        bar_blocks::gather(b0, n, symbols, [&](std::size_t s, std::size_t b) {
          return (*panel.high)[s][b] - (*panel.low)[s][b];
        }, ranges);
      for (std::size_t k = 0; k < n; ++k) {
        std::size_t b = b0 + k, at = k * symbols;
        const double* target = b >= lag ? signals + (b - lag - first) * symbols : nullptr;
        BarRow row{fills + at, closes + at, target, by_range ? ranges.data() + at : nullptr};
        ruined = bar(b, row, ruined, book, held.data() + at) || ruined;
      }
      bar_blocks::scatter(b0, n, held.data(), ledger.positions);
      after_block();
    }
  }
};

// The look-ahead screen's warning, on a thread of its own where one starts.
std::future<std::optional<std::string>> screen_beside(const CheckedWeights& checked, const BacktestConfig& config) {
  auto screen = [&checked, &config] { return lookahead_warning(checked, config); };
  if (config.check_lookahead) {
    try {
      return std::async(std::launch::async, screen);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, screen);
}

// From the open-price check on, over a panel of the weights' symbols and,
// when the caller has them, its reads.
EngineResult<BacktestResult> run_on_panel(const Panel& weights, const PricePanel& panel, const PriceReads* reads,
                                          const BacktestConfig& config) {
  if (config.fill == "open" && !panel.open)
    return engine_error::value("fill='open' needs open prices; pass a Dataset/panels with open, or use fill='close'");
  auto checked = weight_input_checks(weights, panel, config, reads);
  if (!checked) return std::unexpected(checked.error());
  double periods = config.periods_per_year && *config.periods_per_year != 0
                       ? *config.periods_per_year
                       : config::infer_periods_per_year(panel.index);

  std::size_t bars = panel.index.values.size();
  std::size_t symbols = panel.symbols.size();
  std::vector<std::string> warnings = std::move(checked->warnings);
  std::optional<BarRows> open;
  // The bar loop reads the open prices once, a block at a time.
  if (config.fill == "open") open.emplace(ColumnView::of(*panel.open), bars, 0);
  const BarRows& fill = open ? *open : *checked->close;
  Loop loop{config, panel, *checked, fill, periods, Ledger(bars, symbols), Realizer(symbols), warnings};
  std::size_t reserved = 0;
  if (config.full_result) {
    // The closed trades are at most the trades: neither list grows by copies.
    reserved = std::min(trade_bound(*checked, static_cast<std::size_t>(config.lag)), kMaxReservedTrades);
    loop.ledger.trades.reserve(reserved);
    loop.realizer.closed.reserve(reserved);
  }
  {
    std::optional<ListPages<Trade>> trade_pages;
    std::optional<ListPages<double>> closed_pages;
    if (reserved >= kTradesMappedAhead) {
      trade_pages.emplace(loop.ledger.trades);
      closed_pages.emplace(loop.realizer.closed);
    }
    // The look-ahead screen only warns, from rows the bar loop only reads:
    // it runs beside the loop, and its warning still comes first.
    std::future<std::optional<std::string>> screen = screen_beside(*checked, config);
    loop.run([&] {
      if (trade_pages) trade_pages->appended();
      if (closed_pages) closed_pages->appended();
    });
    if (auto warning = screen.get()) warnings.insert(warnings.begin(), std::move(*warning));
  }

  auto stale = reads ? config::stale_holding_warnings(panel, panel.symbols, loop.ledger.positions, reads->unpriced,
                                                      config.max_stale_bars)
                     : config::stale_holding_warnings(panel, panel.symbols, loop.ledger.positions, panel.close,
                                                      config.max_stale_bars);
  warnings.insert(warnings.end(), std::make_move_iterator(stale.begin()), std::make_move_iterator(stale.end()));
  std::optional<Lives> own_lives;
  const Lives& lives = reads ? reads->lives : own_lives.emplace(Lives::of(panel.index, panel.close));
  auto dead = lives.held_at_death(loop.ledger.positions);
  return result::build_result(panel.index, panel.symbols, std::move(loop.ledger), panel.close, loop.realizer.closed,
                              periods, config.risk_free_rate, std::move(warnings), std::move(dead),
                              config.full_result);
}

// A panel the caller built: the settings and its symbols are checked first.
EngineResult<BacktestResult> run_on_caller_panel(const Panel& weights, const PricePanel& prices,
                                                 const PriceReads* reads, const BacktestConfig& config) {
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  if (prices.symbols != weights.symbols)
    return engine_error::value("the price panel's symbols must be the weights' columns, in their order");
  return run_on_panel(weights, prices, reads, config);
}

}  // namespace

EngineResult<BacktestResult> run_backtest(const Panel& weights, const PriceInput& prices, const BacktestConfig& config) {
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  auto panel = config::to_panel(prices, weights.symbols,
                                config.slippage_range_frac != 0 ? config::PriceFields::All
                                                                : config::PriceFields::WithoutRange);
  if (!panel) return std::unexpected(panel.error());
  return run_on_panel(weights, *panel, nullptr, config);
}

EngineResult<BacktestResult> run_backtest(const Panel& weights, const PricePanel& prices, const BacktestConfig& config) {
  return run_on_caller_panel(weights, prices, nullptr, config);
}

EngineResult<BacktestResult> run_backtest(const Panel& weights, const PricePanel& prices, const PriceReads& reads,
                                          const BacktestConfig& config) {
  return run_on_caller_panel(weights, prices, &reads, config);
}

}  // namespace qv::vectorized
