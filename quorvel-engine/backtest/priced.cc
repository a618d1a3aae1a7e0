/*
 * Narrows a dataset to chosen symbols and builds its field panels once, so that several weight
 * sets can be priced against them. The fill is settled along with the panels; each run then turns
 * bar-wise rows into the member-wise columns the engine takes, and failures come back as text.
 */
#include "quorvel-engine/backtest/priced.h"

#include <algorithm>

#include "qv-engine/backtest.h"

namespace qv::step_runner {

std::expected<Priced, std::string> Priced::of(const Dataset& dataset, std::span<const std::string> symbols) {
  Dataset chosen;
  chosen.meta = dataset.meta;
  for (const std::string& symbol : symbols) {
    // Frames follow the caller's symbol order, not the dataset's; a symbol the dataset lacks is
    // skipped without an error.
    auto it = std::find_if(dataset.frames.begin(), dataset.frames.end(), [&](const auto& f) { return f.first == symbol; });
    if (it != dataset.frames.end()) chosen.frames.push_back(*it);
  }
  auto panels = chosen.panels();
  if (!panels) return std::unexpected(panels.error().message);
  // Only the first frame found is looked at, so the order of the symbols can change the fill; with
  // no frame it is close.
  const bool opens = !chosen.frames.empty() && chosen.frames.front().second.column("open") != nullptr;
  return Priced{std::move(*panels), opens ? "open" : "close"};
}

std::expected<BacktestResult, std::string> Priced::run(std::span<const std::int64_t> bars, const std::optional<Tz>& tz,
                                                       std::span<const std::string> members, std::span<const Row> rows,
                                                       double commission_bps, double borrow_bps,
                                                       double bars_per_year) const {
  Panel weights{frame::Index{{bars.begin(), bars.end()}, tz}, {members.begin(), members.end()},
                std::vector<std::vector<double>>(members.size())};
  if (rows.size() != bars.size()) return std::unexpected("the weight rows are not one per bar");
  for (const Row& row : rows) {
    if (row.size() < members.size()) return std::unexpected("a weight row is shorter than the member count");
    // Turns rows into columns: rows {1, 0.5} and {0, 1} for two members become {1, 0} and {0.5,
    // 1}. Entries past the member count are ignored.
    for (std::size_t m = 0; m < members.size(); ++m) weights.values[m].push_back(row[m]);
  }
  BacktestConfig config;
  config.periods_per_year = bars_per_year;
  config.fill = fill;
  config.rebalance = std::string("every");
  config.initial_cash = 100000.0;
  config.lag = 1;
  config.commission_bps = commission_bps;
  config.commission_fixed = 0;
  config.slippage_bps = 0;
  config.slippage_range_frac = 0;
  config.borrow_bps_annual = borrow_bps;
  config.risk_free_rate = 0;
  config.max_stale_bars = 5;
  config.check_lookahead = false;
  auto result = vectorized::run_backtest(weights, PriceInput(panels), config);
  if (!result) return std::unexpected(result.error().message);
  return std::move(*result);
}

}  // namespace qv::step_runner
