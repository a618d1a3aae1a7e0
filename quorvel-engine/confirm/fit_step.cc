/*
 * Prices the discovery part at the shot's costs and fits the returns against an equal-weight
 * benchmark. fit_discovery_part cuts the data once and passes that cut to every helper, so the
 * figures rest on the same bars. With two or more visible symbols it also fits a portfolio of the
 * material members; with exactly one it adds crash figures. A missing benchmark or missing crash
 * figures do not stop the fit, but a failure in pricing does.
 */
#include "quorvel-engine/confirm/fit_step.h"

#include <algorithm>
#include <cmath>

#include "qv-engine/price_panel.h"
#include "qv-validate/discovery.h"
#include "qv-validate/exposure.h"
#include "qv-validate/panel_gate.h"
#include "quorvel-engine/backtest/priced.h"
#include "quorvel-engine/backtest/tail_rows.h"
#include "quorvel-engine/backtest/weights_to_metrics.h"
#include "quorvel-engine/confirm/discovery_rerun.h"
#include "quorvel-engine/confirm/visible_rows.h"
#include "quorvel-engine/data/bench_source.h"

namespace qv::confirm {

namespace {

// The discovery returns at the shot's costs: the recorded ones when the
// shot charges exactly what the run did.
Result<std::vector<double>> at_shot_costs(const Ready& ready, const weights::Weights& weights,
                                          const Dataset& discovery) {
  const backtest::Costs shot{ready.cost.commission_bps, 0.0, ready.cost.borrow_bps};
  const RunCosts& run = ready.run_costs;
  // The recorded returns are reused only on exact equality and zero run slippage, since the shot's
  // costs carry none; any other case needs a new backtest.
  if (shot.commission_bps == run.commission_bps && shot.borrow_bps == run.borrow_bps && run.slippage_bps == 0)
    return ready.discovery_returns.values;
  auto ran = backtest::run_weights(weights, discovery, shot);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::move(ran->returns.values);
}

// Works in two passes: the first measures each member's risk row to decide which members are
// material, the second prices the portfolio left by that choice. Rows, weights and flags all
// follow the order of visible_symbols, so index j means the same symbol throughout.
Result<PanelFit> panel_part(const Ready& ready, const weights::Weights& weights, const Dataset& discovery,
                            const std::optional<std::vector<double>>& bench) {
  const std::vector<std::string>& symbols = ready.visible_symbols;
  const Dataset rows = VisibleRows::only(symbols, discovery);
  auto panel = config::to_panel(rows, symbols);
  if (!panel) return std::unexpected(discovery_mismatch());
  const std::vector<step_runner::Row> filled = step_runner::filled_rows(weights, symbols, panel->index.values);
  auto priced = step_runner::Priced::of(rows, symbols);
  if (!priced) return std::unexpected(discovery_mismatch());
  const std::vector<step_runner::Row> earned = step_runner::earned(priced->fill, filled);
  const PriceView prices{panel->symbols, panel->close};
  const WeightRows risk = panel_gate::risk_input(prices, symbols, earned);

  // One fewer than the filled rows, so 5 rows give 4 risk values; the guard keeps an empty set
  // from wrapping below zero.
  const std::size_t width = filled.size() >= 2 ? filled.size() - 1 : 0;
  std::vector<bool> material;
  for (std::size_t j = 0; j < symbols.size(); ++j) {
    std::vector<double> row;
    if (width > 0) {
      row = panel_gate::member_risk(prices, symbols, risk, j).values;
      // Trims or zero-pads the row, so each member has the same length and faces the same
      // threshold below.
      row.resize(width, 0.0);
    }
    const std::uint64_t count = exposure::material_exposure(row, {}).first_bars;
    material.push_back(count >= material_bars_needed(row.size(), ready.tail_bars));
  }
  // The portfolio is built from the filled rows, not the earned ones, which serve only the risk
  // measure.
  const std::vector<step_runner::Row> s1 = step_runner::s1_rows(filled, material);
  auto run = priced->run(panel->index.values, panel->index.tz, symbols, s1, ready.cost.commission_bps,
                         ready.cost.borrow_bps, ready.periods_per_year);
  if (!run) return std::unexpected(discovery_mismatch());
  PanelFit out{std::move(run->returns), {}, std::move(material)};
  const auto bench_span = bench ? std::optional<std::span<const double>>(*bench) : std::nullopt;
  // Reads the returns from out because they were moved out of run just above.
  out.fit = confirm::fit_discovery(out.s1_returns, bench_span);
  return out;
}

// The equal-weight benchmark of the visible symbols on the run's dates.
std::optional<std::vector<double>> benchmark(const Ready& ready, const Dataset& discovery) {
  const Dataset rows = VisibleRows::only(ready.visible_symbols, discovery);
  auto panel = config::to_panel(rows);
  if (!panel) return std::nullopt;
  // Lines the benchmark up with the dates of the recorded returns, so it can be paired with them
  // in the fit.
  auto aligned =
      bench_source::align(ready.discovery_returns, *panel, bench_source::equal_weight_returns(*panel));
  if (!aligned) return std::nullopt;
  return std::move(aligned->values);
}

std::optional<AssetCrash> crash_figures(const std::string& symbol, const Dataset& discovery) {
  const std::vector<std::string> one{symbol};
  auto panel = config::to_panel(VisibleRows::only(one, discovery), one);
  if (!panel || panel->close.empty()) return std::nullopt;
  std::vector<double> kept;
  // Bars without a usable price are dropped before returns are taken, so a return can span a gap:
  // 100, NaN, 110 gives a single return of 0.1.
  for (double p : panel->close.front())
    if (std::isfinite(p) && p > 0) kept.push_back(p);
  std::vector<double> returns;
  for (std::size_t k = 1; k < kept.size(); ++k) returns.push_back(kept[k] / kept[k - 1] - 1);
  return confirm::asset_crash_of(returns);
}

}  // namespace

std::uint64_t material_bars_needed(std::size_t risk_values, std::uint64_t tail_bars) {
  // Rows under 377 values need 250 whatever the tail. Longer rows need half the tail, rounded up
  // and capped at 250: a tail of 301 needs 151, one of 600 needs 250.
  if (risk_values < 377) return 250;
  return std::min<std::uint64_t>(250, tail_bars / 2 + tail_bars % 2);
}

Result<Fits> fit_discovery_part(const Ready& ready, const weights::Weights& weights) {
  const Dataset discovery = step_runner::cut_dataset(ready.dataset, ready.tail_start_ns);
  auto returns = at_shot_costs(ready, weights, discovery);
  if (!returns) return std::unexpected(std::move(returns.error()));
  const auto bench = benchmark(ready, discovery);
  // The span only borrows from bench, which must stay alive and unchanged until the last fit.
  const auto bench_span = bench ? std::optional<std::span<const double>>(*bench) : std::nullopt;

  Fits out;
  if (ready.visible_symbols.size() >= 2) {
    auto panel = panel_part(ready, weights, discovery, bench);
    if (!panel) return std::unexpected(std::move(panel.error()));
    out.panel = std::move(*panel);
  }
  if (ready.visible_symbols.size() == 1) out.crash = crash_figures(ready.visible_symbols.front(), discovery);
  out.discovery = confirm::fit_discovery(*returns, bench_span);
  return out;
}

}  // namespace qv::confirm
