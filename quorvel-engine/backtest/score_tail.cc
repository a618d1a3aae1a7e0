/*
 * Checks the caller's rows and step marks, measures held risk, then prices the S1 panel and each
 * member alone, and gathers the returns, weights and valid closes at the steps and held bars. The
 * risks are taken from the weights after earned has turned them into what was held, while the runs
 * get the rows as decided. The first refusal ends the scoring, so a partial score is never
 * returned.
 */
#include "quorvel-engine/backtest/score_tail.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv-validate/panel_gate.h"

namespace qv::step_runner {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kStopped = "the panel pass stopped";

// The callers' part of the bargain: every step mark names an existing row
// that holds a weight for each member.
bool sound(const ScoreContext& c) {
  // A longer row passes; a shorter one would let row[j] in score read past its end.
  for (const Row& row : c.rows)
    if (row.size() < c.members.size()) return false;
  // Marks count from 1, so 0 must be turned away before mark - 1 wraps round to a huge index. With
  // six rows, 1 to 6 pass and 7 fails.
  return std::all_of(c.marks.begin(), c.marks.end(),
                     [&](std::uint64_t mark) { return mark >= 1 && mark <= c.rows.size() && !c.rows[mark - 1].empty(); });
}

std::expected<BacktestResult, std::string> run_on_bars(const ScoreContext& c, std::span<const std::string> members,
                                                       std::span<const Row> rows) {
  auto run = c.priced.run(c.bars, c.tz, members, rows, c.commission_bps, c.borrow_bps, c.bars_per_year);
  if (!run) return std::unexpected(std::move(run.error()));
  // Step bars index straight into the run's returns, so a run with a bar missing or added would
  // pair steps with the wrong returns.
  if (!std::equal(run->index.values.begin(), run->index.values.end(), c.bars.begin(), c.bars.end()))
    return std::unexpected("a panel run is not on the score's bars");
  return run;
}

std::vector<double> at_steps(const BacktestResult& run, std::span<const std::uint64_t> step_bars) {
  std::vector<double> out;
  // A bar past the run gives NaN instead of being dropped, so entry i still belongs to step i.
  for (std::uint64_t bar : step_bars) out.push_back(bar < run.returns.size() ? run.returns[bar] : kNaN);
  return out;
}

std::expected<TailScore, std::string> score(const ScoreContext& c) {
  if (!sound(c)) return std::unexpected(std::string(kStopped));
  const Panel* close = nullptr;
  for (const auto& [field, panel] : c.priced.panels)
    if (field == "close") close = &panel;
  const std::vector<std::string> no_symbols;
  const std::vector<std::vector<double>> no_prices;
  const PriceView prices{close ? close->symbols : no_symbols, close ? close->values : no_prices};
  // Risk follows what was held on each bar, as the discovery fit measured it.
  const std::vector<Row> held = earned(c.priced.fill, c.rows);

  TailScore out;
  const WeightRows input = panel_gate::risk_input(prices, c.members, WeightRows(held.begin(), held.end()));
  out.held = exposure::risk_rows(prices, c.members, input).held(c.risk_n, c.risk_picks);
  // Cut from the rows already prepared for the whole panel, so the panel, S1 and member risks rest
  // on the same held weights.
  const std::vector<Row> s1_input = s1_rows(input, c.s1);
  out.risks.s1 = exposure::risk_rows(prices, c.members, WeightRows(s1_input.begin(), s1_input.end()))
                     .held(c.risk_n, c.risk_picks);
  for (std::size_t j = 0; j < c.members.size(); ++j)
    out.risks.members.push_back(panel_gate::member_risk(prices, c.members, input, j).held(c.risk_n, c.risk_picks));

  const std::vector<Row> s1_weights = s1_rows(c.rows, c.s1);
  auto panel = run_on_bars(c, c.members, s1_weights);
  if (!panel) return std::unexpected(std::move(panel.error()));
  PanelScore& s = out.score;
  for (std::uint64_t mark : c.marks) {
    const Row& row = c.rows[mark - 1];
    double gross = 0;
    // Absolute weights add up instead of cancelling: S1 weights of 1.0 and -0.5 give 1.5. A member
    // past the end of s1 counts as outside it.
    for (std::size_t j = 0; j < c.members.size(); ++j)
      if (j < c.s1.size() && c.s1[j]) gross += std::abs(row[j]);
    s.s1_exposure.push_back(gross);
  }
  s.step_returns = at_steps(*panel, c.step_bars);
  // A run shorter than held_n gives all its returns, and the copy stays within them.
  const std::size_t n = std::min<std::uint64_t>(c.held_n, panel->returns.size());
  s.first_returns.assign(panel->returns.begin(), panel->returns.begin() + static_cast<std::ptrdiff_t>(n));
  s.dead_held = c.dead_held || !panel->dead_holdings.empty();

  const auto series = exposure::series_of(prices, c.members);
  for (std::size_t j = 0; j < c.members.size(); ++j) {
    if (!series[j]) return std::unexpected("a member has no closes");
    // One column with the member's decided weight, not scaled up: the row {0.75, 0.25} becomes
    // {0.25} for the second member.
    std::vector<Row> alone;
    for (const Row& row : c.rows) alone.push_back({row[j]});
    const std::span<const std::string> member(&c.members[j], 1);
    auto run = run_on_bars(c, member, alone);
    if (!run) return std::unexpected(std::move(run.error()));
    s.dead_held = s.dead_held || !run->dead_holdings.empty();
    s.member_step_returns.push_back(at_steps(*run, c.step_bars));
    s.member_own_returns.push_back(own_returns(*series[j], c.held_bars));
    std::vector<double> weights;
    for (std::uint64_t mark : c.marks) weights.push_back(c.rows[mark - 1][j]);
    s.member_weights.push_back(std::move(weights));
    std::vector<bool> valid;
    // The length is tested first, so a bar past the closes gives false without being read.
    for (std::uint64_t bar : c.held_bars)
      valid.push_back(bar < series[j]->size() && std::isfinite((*series[j])[bar]) && (*series[j])[bar] > 0);
    s.member_valid.push_back(std::move(valid));
  }
  return out;
}

}  // namespace

std::expected<TailScore, std::string> score_tail(const ScoreContext& context) {
  try {
    // An exception from the pricing or risk code ends here with the same text as a failed check of
    // the input.
    return score(context);
  } catch (...) {
    return std::unexpected(std::string(kStopped));
  }
}

}  // namespace qv::step_runner
