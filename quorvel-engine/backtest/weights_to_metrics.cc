/*
 * Scores a weights table against a dataset's prices and packs the returns, metrics and warnings
 * into a Ran. Both run_weights overloads and run_one end in scored, which checks the weights
 * against the data, sets up the backtest and reads its result. RunPrices holds the price panel and
 * the reads derived from it, so that many runs over one dataset can share them. Two helpers stand
 * apart from the run: one reads recorded costs from parameters, the other converts JSON values.
 */
#include "quorvel-engine/backtest/weights_to_metrics.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "qv-engine/backtest.h"
#include "qv-engine/calendar.h"
#include "qv-engine/lives.h"
#include "qv-engine/lookahead.h"
#include "qv-engine/price_panel.h"

namespace qv::backtest {

namespace {

// At least 365 days.
constexpr std::int64_t kYearSpanNs = 31'535'999'999'999'999;
// The fewest columns with a price for which a file without dead symbols draws the survivor
// warning.
constexpr std::size_t kSurvivorSymbols = 10;
// Limits only the names listed in the warning; the count in its text covers every dead holding.
constexpr std::size_t kNamedDead = 5;
// The lab's signal lag, which also sets the horizons the shared returns cover.
constexpr std::int64_t kLag = 1;

// JSON has no NaN or infinity, so a statistic that is not finite is written as null.
json::Value stat(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(); }

json::Object metrics_of(const BacktestStats& s) {
  return json::Object{{"total_return", stat(s.total_return)},
                      {"cagr", stat(s.cagr)},
                      {"volatility", stat(s.volatility)},
                      {"sharpe", stat(s.sharpe)},
                      {"sortino", stat(s.sortino)},
                      {"max_drawdown", stat(s.max_drawdown)},
                      {"calmar", stat(s.calmar)},
                      {"hit_rate", stat(s.hit_rate)},
                      {"avg_trade", stat(s.avg_trade)},
                      {"n_closed_trades", json::Value(static_cast<unsigned long long>(s.n_closed_trades))},
                      {"ruined", s.ruined}};
}

// True only if the prices span long enough, enough symbols have a price, and none of them is
// marked dead. A short or narrow file gives false, as it says little about survival.
bool survivors_only(const PricePanel& panel, const Lives& lives) {
  const auto& t = panel.index.values;
  // The constant is one nanosecond under 365 days, so with <= a span of exactly 365 days goes on
  // to the next test. The size test comes first because front and back need an element.
  if (t.size() < 2 || t.back() - t.front() <= kYearSpanNs) return false;
  std::size_t priced = 0;
  for (const auto& col : panel.close) {
    for (double x : col)
      if (std::isfinite(x)) {
        // Counts columns, not prices: the first finite close is enough and ends the inner loop.
        ++priced;
        break;
      }
  }
  if (priced < kSurvivorSymbols) return false;
  for (const auto& dead : lives.dead_from)
    if (dead) return false;
  return true;
}

Result<frame::Index> weights_index(const weights::Weights& w, const PricePanel& prices) {
  // Without times the rows can only be matched by position, so their number must equal the number
  // of price rows, and the weights take over the price index.
  if (w.times.empty()) {
    std::size_t rows = w.columns.empty() ? 0 : w.columns.front().size();
    if (rows != prices.index.values.size())
      return std::unexpected(failed(fmt::format("the weights have no time column and {} rows, but the prices have {} rows",
                                                rows, prices.index.values.size())));
    return prices.index;
  }
  std::optional<Tz> tz;
  if (w.zone) {
    auto parsed = Tz::parse(*w.zone);
    if (!parsed) return std::unexpected(failed(parsed.error()));
    tz = *parsed;
  }
  auto index = frame::Index::make(w.times, tz);
  if (!index) return std::unexpected(failed(index.error().message));
  return *index;
}

// The weights are taken by value, so that a caller done with them can hand
// their columns over to the run instead of copying them.
Result<Ran> scored(weights::Weights w, const Dataset& dataset, const RunPrices& run_prices, const Costs& costs) {
  const auto& prices = run_prices.panel;
  // This check also guards the use of reads further down, which the RunPrices constructor fills
  // only when the panel was built.
  if (!prices) return std::unexpected(failed(prices.error().message));
  const std::vector<std::string> symbols = dataset.symbols();
  if (auto gap = dataset.weights_gap(symbols, w.names)) return std::unexpected(failed(*gap));
  // Has to run before the panel is made, because it reads the times and columns of w, and the
  // columns are moved out there.
  auto index = weights_index(w, *prices);
  if (!index) return std::unexpected(index.error());

  Panel panel{std::move(*index), std::move(w.names), std::move(w.columns)};
  // A lone weights column takes the name of the lone symbol, so that prices are looked up under
  // the dataset's name.
  if (symbols.size() == 1 && panel.symbols.size() == 1) panel.symbols[0] = symbols[0];

  BacktestConfig config;
  // Taken from the price index, not the weights index, so sparse weights do not change how results
  // are annualised.
  config.periods_per_year = config::infer_periods_per_year(prices->index);
  config.fill = prices->open ? "open" : "close";
  config.rebalance = std::string("every");
  config.initial_cash = 100000.0;
  // Must stay the same constant that the RunPrices constructor uses, since the shared reads are
  // prepared for that lag.
  config.lag = kLag;
  config.commission_bps = costs.commission_bps;
  config.slippage_bps = costs.slippage_bps;
  config.borrow_bps_annual = costs.borrow_bps;
  config.commission_fixed = 0;
  config.slippage_range_frac = 0;
  config.risk_free_rate = 0;
  config.max_stale_bars = 5;
  config.check_lookahead = true;
  config.full_result = false;  // the run is scored, not shown

  // The usual weights name every symbol in the data's order: the panel
  // built once is then the run's own.
  EngineResult<BacktestResult> result;
  // The order counts too: weights for B, A over prices for A, B take the next branch, which
  // selects a matching panel and runs without the shared reads.
  if (panel.symbols == prices->symbols) {
    result = vectorized::run_backtest(panel, *prices, *run_prices.reads, config);
  } else if (auto theirs = config::symbols_of(*prices, panel.symbols)) {
    result = vectorized::run_backtest(panel, *theirs, config);
  } else {
    result = std::unexpected(theirs.error());
  }
  if (!result) return std::unexpected(failed(result.error().message));

  Ran ran;
  TimestampIndex ts{result->index.values, TimeUnit::Nano, std::nullopt};
  if (result->index.tz) ts.tz = result->index.tz->name();
  ran.returns = Returns{result->returns, std::move(ts)};
  const BacktestStats& s = result->statistics;
  ran.metrics = metrics_of(s);
  ran.survivors_only = run_prices.survivors_only;
  ran.warnings = result->warnings;
  if (!result->dead_holdings.empty()) {
    std::string names;
    // With seven dead holdings the text gives the number 7 but lists five names.
    for (std::size_t i = 0; i < result->dead_holdings.size() && i < kNamedDead; ++i) {
      if (i) names += ", ";
      // A holding stores a position in the result's symbols, not a name.
      names += result->symbols[result->dead_holdings[i].symbol];
    }
    ran.warnings.push_back(fmt::format(
        "{} position(s) were still held when their prices stopped for good ({}). They are valued at their last price, "
        "but the real exit price is unknown: a delisted coin or stock often goes near zero. This run cannot be Robust.",
        result->dead_holdings.size(), names));
  }
  if (ran.survivors_only)
    ran.warnings.push_back(
        "No symbol in this file stops trading before its end. The file may hold only assets that survived; if dead "
        "ones were dropped, results are too high.");
  ran.dead_held = result->dead_holdings.size();
  ran.fill = config.fill;
  ran.cagr = s.cagr;
  ran.sharpe = s.sharpe;
  ran.max_drawdown = s.max_drawdown;
  ran.n_closed_trades = s.n_closed_trades;
  ran.periods_per_year = *config.periods_per_year;
  return ran;
}

}  // namespace

// A failed panel is kept as it is, with reads left unset, and scored turns it into an error. The
// survivor test comes last because it needs the lives found by reads.
RunPrices::RunPrices(EngineResult<PricePanel> prices) : panel(std::move(prices)) {
  if (!panel) return;
  reads = PriceReads::of(*panel, lookahead::horizon_count(kLag, std::nullopt));
  survivors_only = backtest::survivors_only(*panel, reads->lives);
}

RunPrices run_prices(FieldPanels fields) {
  // The error is carried inside RunPrices instead of being returned, so it surfaces when a run
  // uses these prices.
  if (!fields) return RunPrices(std::unexpected(EngineError::general(fields.error().message)));
  return RunPrices(config::to_panel(std::move(*fields)));
}

// Builds the price panel anew on each call; for several runs over one dataset, the overload that
// takes RunPrices avoids the repeated work.
Result<Ran> run_weights(const weights::Weights& w, const Dataset& dataset, const Costs& costs) {
  return scored(w, dataset, run_prices(dataset.panels()), costs);
}

Result<Ran> run_weights(const weights::Weights& w, const Dataset& dataset, const RunPrices& prices,
                        const Costs& costs) {
  // The table is copied here because the caller keeps its own, while run_one moves the one it has
  // read.
  return scored(w, dataset, prices, costs);
}

Result<Ran> run_one(const std::filesystem::path& weights_file, const Dataset& dataset, const RunPrices& prices,
                    const Costs& costs) {
  auto w = weights::read_weights(weights_file, kWeightsCellLimit);
  std::error_code ignored;
  // The file is removed before the read is checked, so a bad file goes as well, and a failed
  // removal does not affect the run. A caller cannot count on the file for a second run.
  std::filesystem::remove(weights_file, ignored);
  if (!w) return std::unexpected(failed(w.error()));
  return scored(std::move(*w), dataset, prices, costs);
}

// A cost that is absent or not a usable number comes back empty instead of 0, which keeps it
// distinct from a recorded cost of zero.
RecordedCosts costs_of(const pyjson::Object& params) {
  auto read = [&params](std::string_view key) -> std::optional<double> {
    for (const auto& [k, v] : params) {
      // The first entry with the key decides, even when its value turns out to be unusable.
      if (k != key) continue;
      if (v.kind() == pyjson::PyJson::Kind::Float) return v.as_double();
      if (v.kind() == pyjson::PyJson::Kind::Int) {
        const std::string& t = v.int_text();
        double d = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        // The whole text must be consumed and fit a double: 25 gives 25.0, while an integer too
        // large for a double gives none.
        if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
        return d;
      }
      // Other kinds, such as a string holding digits, are not converted.
      return std::nullopt;
    }
    return std::nullopt;
  };
  return RecordedCosts{read("_lab_commission_bps"), read("_lab_slippage_bps"), read("_lab_borrow_bps")};
}

// Calls itself for arrays and objects, and keeps the order of items and keys.
pyjson::PyJson to_pyjson(const json::Value& v) {
  using K = json::Value::Kind;
  switch (v.kind()) {
    case K::null: return pyjson::PyJson::null();
    case K::boolean: return pyjson::PyJson::boolean(v.as_bool());
    case K::int64: return pyjson::PyJson::from(v.as_int64());
    // Goes through text because the upper half of the unsigned range does not fit a signed 64-bit
    // integer, for example 18446744073709551615.
    case K::uint64: return pyjson::PyJson::integer_text(std::to_string(v.as_uint64()));
    case K::big_integer: return pyjson::PyJson::integer_text(v.as_big_integer().text);
    case K::float64: return pyjson::PyJson::number(v.as_double());
    case K::string: return pyjson::PyJson::str(v.as_string());
    case K::array: {
      pyjson::Array out;
      out.reserve(v.as_array().size());
      for (const auto& item : v.as_array()) out.push_back(to_pyjson(item));
      return pyjson::PyJson::array(std::move(out));
    }
    case K::object: {
      pyjson::Object out;
      out.reserve(v.as_object().size());
      for (const auto& [k, item] : v.as_object()) out.emplace_back(k, to_pyjson(item));
      return pyjson::PyJson::object(std::move(out));
    }
  }
  // Reached only if the kind matches none of the cases above.
  return pyjson::PyJson::null();
}

}  // namespace qv::backtest
