/*
 * Turns the end of a shot's step loop into its GradeLine. finish sorts out the loops that did not
 * complete and hands the rows of a completed one to grade_steps, which runs grade and reduces an
 * empty result or an exception to "did_not_finish". grade joins the spend's weights and the step
 * rows into one weights table over the panel's bars, prices it, cuts out the held-back tail and
 * scores it against the discovery fit. A panel of two or more symbols can be scored twice, the
 * second time with its members' own legs. grade_steps then applies the overrides for untested risk
 * and dead holdings before it attaches numbers.
 */
#include "quorvel-engine/confirm/shot_finish.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv-engine/lives.h"
#include "qv-engine/price_panel.h"
#include "qv-replies/confirm_graded.h"
#include "qv-validate/confirm_score.h"
#include "qv-validate/panel_gate.h"
#include "quorvel-engine/backtest/priced.h"
#include "quorvel-engine/backtest/score_tail.h"
#include "quorvel-engine/confirm/fit_step.h"
#include "quorvel-engine/confirm/visible_rows.h"
#include "quorvel-engine/data/bench_source.h"

namespace qv::confirm {

namespace {

using step_runner::Row;

// Fills a tail bar that has no return, so that each tail series keeps one entry per held-back bar
// and the series stay aligned.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Five days in nanoseconds: 5 x 86,400 s x 1,000,000,000.
constexpr std::int64_t kFiveDays = 432'000'000'000'000;

GradeLine did_not_finish() { return GradeLine::failed("did_not_finish"); }

// Longs and shorts add up instead of cancelling, and a weight that is not finite counts as
// nothing: {0.5, -0.3, NaN} gives 0.8.
double gross(const Row& row) {
  double sum = 0;
  for (double w : row)
    if (std::isfinite(w)) sum += std::abs(w);
  return sum;
}

// Whether the data may be graded as trading to its end: cleared only when
// every asset stopped trading well before the last visible bar.
bool trades_to_end(const PricePanel& panel, std::size_t last_visible) {
  const Lives lives = Lives::of(panel.index, panel.close);
  const auto& times = panel.index.values;
  for (const auto& dead : lives.dead_from) {
    // One asset that is still trading, or that stopped fewer than six bars before the last visible
    // one, settles the answer. With last_visible at 100, a stop at bar 94 passes on to the time
    // check and a stop at 95 returns true. The bounds test must stay ahead of the next line, which
    // indexes `times` with the same value.
    if (!dead || *dead >= times.size() || *dead + 6 > last_visible) return true;
    // Six bars can be a few hours on intraday data, so the gap must also span five days of clock
    // time.
    if (times[last_visible] - times[*dead] < kFiveDays) return true;
  }
  return false;
}

// Compares two return series with a tolerance that is absolute near zero and relative for large
// values: for 0.01 it is about 1.01e-9. Series of different lengths never match.
bool same_within(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    // Written as a negated `<=` so that a NaN on one side only, which makes the comparison false,
    // counts as a mismatch.
    if (!(std::abs(a[i] - b[i]) <= (std::abs(b[i]) + 1) * 1e-9)) return false;
  }
  return true;
}

// Anything but Confirmed and Promising ends as NotSupported, including a value outside the
// enumerators.
shots::Grade grade_of(confirm::Grade g) {
  switch (g) {
    case confirm::Grade::Confirmed: return shots::Grade::Confirmed;
    case confirm::Grade::Promising: return shots::Grade::Promising;
    case confirm::Grade::NotSupported: break;
  }
  return shots::Grade::NotSupported;
}

// The two sizings differ in the third number: a promising size carries the bar it would have had
// to reach to be confirmed, a confirmed one has none. Any other sizing gives no numbers, which
// also keeps grade_steps from setting `closes`.
std::optional<json::Object> numbers_of(const Sizing& sizing) {
  if (const auto* c = std::get_if<ConfirmedSize>(&sizing))
    return replies::ConfirmNumbers{c->tail_bars,
                                   c->bar_sharpe_ann,
                                   std::nullopt,
                                   c->sharpe_ann,
                                   c->sharpe_shrunk_ann,
                                   c->sharpe_interval_90.first,
                                   c->sharpe_interval_90.second}
        .to_json();
  if (const auto* p = std::get_if<PromisingSize>(&sizing))
    return replies::ConfirmNumbers{
        p->tail_bars,         p->bar_sharpe_ann,           p->confirmed_bar_sharpe_ann, p->sharpe_ann,
        p->sharpe_shrunk_ann, p->sharpe_interval_90.first, p->sharpe_interval_90.second}
        .to_json();
  return std::nullopt;
}

// Keeps NaN and infinity out of the raw record; they become an absent value.
std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// Outcomes of the statistics library that leave the tail's risk untested.
constexpr std::uint8_t kCrashUnseen = 8, kHeldFloor = 9, kAssetDodge = 11;

shots::tested::Raw raw_of(const ShotScore& score, const Ready& ready, std::uint64_t steps) {
  shots::tested::Raw raw;
  // Scales a per-period Sharpe to a year by the square root of the periods: 0.1 at 252 periods
  // gives about 1.59. The check comes after the product, so a bad factor is caught too.
  if (score.sharpe) raw.sharpe_ann = finite(*score.sharpe * std::sqrt(ready.periods_per_year));
  raw.z = finite(score.z);
  raw.se = finite(score.se);
  raw.df = finite(score.df);
  raw.m = steps;
  raw.n_seen = ready.n_seen;
  shots::tested::RawHedge h;
  if (const auto* hedged = std::get_if<HedgedBasis>(&score.basis)) {
    h.basis = shots::tested::RawBasis::hedged;
    h.beta = finite(hedged->beta);
  } else if (std::holds_alternative<RawFlatBenchmarkBasis>(score.basis)) {
    h.basis = shots::tested::RawBasis::raw_flat_benchmark;
  }
  h.tail_beta = finite(score.tail_beta);
  h.tail_beta_binds = score.other_leg_binds;
  h.crash_risk = score.crash_risk.has_value();
  // Works as a three-state value: 0 is recorded as false, 1 as true, and 2 or more leaves the
  // field as it was.
  if (score.crash_seen < 2) h.crash_seen = score.crash_seen == 1;
  h.held_bars = score.held_bars;
  if (score.outcome == kCrashUnseen) h.untested_by = shots::tested::UntestedBy::crash_cap;
  if (score.outcome == kHeldFloor) h.untested_by = shots::tested::UntestedBy::held_floor;
  if (score.outcome == kAssetDodge) h.untested_by = shots::tested::UntestedBy::asset_dodge;
  // Set on every path, because grade_steps writes the held floor through raw.tested without
  // checking it.
  raw.tested = h;
  return raw;
}

// What grade hands to grade_steps: the score, and the facts that can override its grade or supply
// its reason.
struct Graded {
  ShotScore score;
  std::optional<std::uint64_t> untested_floor;  // set when a member's tail risk went untested
  std::size_t risk_rows = 0;                    // the visible risk rows the floor is judged on
  bool dead_held = false;
};

// Any disagreement between the inputs gives none, which the caller reports as "did_not_finish".
// shot.ready must already be set; a missing plan is checked for.
std::optional<Graded> grade(const FinishInput& in, const std::vector<Row>& step_rows) {
  const SpentShot& shot = in.shot;
  const Ready& ready = *shot.ready;
  if (!shot.plan) return std::nullopt;
  const ShotPlan& plan = *shot.plan;
  const std::vector<std::string>& symbols = shot.visible_symbols;
  // Row k belongs to step_times[k], so the two lists must have the same length.
  if (symbols.empty() || step_rows.size() != in.step_times.size() || step_rows.empty()) return std::nullopt;

  const Dataset data = VisibleRows::only(symbols, in.full);
  auto panel = config::to_panel(data, symbols);
  if (!panel) return std::nullopt;
  const std::vector<std::int64_t>& bars = panel->index.values;
  const std::size_t n = bars.size();
  // v counts the visible bars and is also the index of the first tail bar: [0, v) is visible and
  // [v, n) is held back. A bar exactly at tail_start_ns belongs to the tail.
  const std::size_t v = static_cast<std::size_t>(std::lower_bound(bars.begin(), bars.end(), ready.tail_start_ns) - bars.begin());
  // Both sides need at least one bar; v - 1 below would wrap around if v were 0.
  if (v == 0 || v >= n) return std::nullopt;

  // Each step position on the panel's bars, by its time.
  std::vector<std::size_t> step_bars;
  for (std::int64_t t : in.step_times) {
    auto at = std::lower_bound(bars.begin(), bars.end(), t);
    // A step time must match a bar exactly; taking the nearest bar would place its weights at
    // another time.
    if (at == bars.end() || *at != t) return std::nullopt;
    step_bars.push_back(static_cast<std::size_t>(at - bars.begin()));
  }
  // Visible bars take the spend's weights; from the last visible bar on each
  // bar takes the row of the last step at or before it.
  std::vector<Row> rows = step_runner::filled_rows(shot.weights, symbols, std::span(bars).first(v));
  rows.resize(n, Row(symbols.size(), 0.0));
  // Starts at v - 1, so the spend's weights on the last visible bar are replaced by the steps'
  // rows. With v at 100 and steps on bars 99 and 102, bars 99 to 101 take the first row and later
  // bars the second. Bars before the first step hold nothing.
  for (std::size_t b = v - 1; b < n; ++b) {
    std::optional<std::size_t> last;
    for (std::size_t k = 0; k < step_bars.size(); ++k)
      if (step_bars[k] <= b) last = k;
    rows[b] = last ? step_rows[*last] : Row(symbols.size(), 0.0);
    if (rows[b].size() < symbols.size()) return std::nullopt;
  }

  const bool many = symbols.size() >= 2;
  // A panel fit must be present exactly when there are two or more symbols; the later uses of
  // *shot.fits.panel rely on this check.
  if (shot.fits.panel.has_value() != many) return std::nullopt;
  auto priced = step_runner::Priced::of(data, symbols);
  if (!priced) return std::nullopt;
  auto run = priced->run(bars, panel->index.tz, symbols, rows, ready.cost.commission_bps, ready.cost.borrow_bps,
                         ready.periods_per_year);
  if (!run) return std::nullopt;
  auto bench_panel = config::to_panel(data);
  // The benchmark is read by the same bar index as the run, so its panel must have identical bars,
  // or a return would be paired with another day's.
  if (!bench_panel || bench_panel->index.values != bars) return std::nullopt;
  const bench_source::BarReturns bench = bench_source::equal_weight_returns(*bench_panel);
  const bool confirmable = in.confirmable && trades_to_end(*panel, v - 1);

  // The tail series, one value per held-back bar: what the run earned there,
  // the weights that earned it and the benchmark's return.
  const std::vector<Row> earned = step_runner::earned(priced->fill, rows);
  std::vector<double> returns, bench_tail, exposure;
  std::vector<std::uint64_t> tail_bars, marks, picks;
  for (std::size_t b = v; b < n; ++b) {
    returns.push_back(b < run->returns.size() ? run->returns[b] : kNaN);
    bench_tail.push_back(b < bench.size() && bench[b] ? *bench[b] : kNaN);
    exposure.push_back(gross(earned[b]));
    tail_bars.push_back(b);
    // Picks run one bar ahead of the tail: for v = 100 and n = 103 they are 101, 102 and 103, so
    // the last one equals n and is not a valid bar index. Marks take the same shift only when
    // fills are at the open.
    picks.push_back(b + 1);
    marks.push_back(priced->fill == "open" ? b + 1 : b);
  }
  const PriceView prices{panel->symbols, panel->close};

  // A copy, because the shot is const and the separate crash fit is filled in when the discovery
  // fit has none of its own.
  DiscoveryFit fit = shot.fits.discovery;
  if (!fit.asset_crash) fit.asset_crash = shot.fits.crash;
  TailInput tail;
  tail.exposure = exposure;
  tail.crash_check = shot.fits.crash.has_value();
  Graded out;
  out.dead_held = !run->dead_holdings.empty();
  std::optional<step_runner::TailScore> scored;
  if (!many) {
    const WeightRows risk = panel_gate::risk_input(prices, symbols, WeightRows(earned.begin(), earned.end()));
    tail.held_risk = exposure::risk_rows(prices, symbols, risk).held(v, picks);
    auto one = step_runner::one_tail(data, symbols.front(), 1, rows, marks, tail_bars);
    if (!one) return std::nullopt;
    tail.positions = std::move(one->weights);
    tail.asset_returns = std::move(one->returns);
    tail.mask = std::move(one->valid);
  } else {
    const PanelFit& fitted = *shot.fits.panel;
    const step_runner::ScoreContext context{.priced = *priced,
                                            .members = symbols,
                                            .bars = bars,
                                            .tz = panel->index.tz,
                                            .rows = rows,
                                            .s1 = fitted.material,
                                            .marks = marks,
                                            .step_bars = tail_bars,
                                            .held_bars = tail_bars,
                                            .risk_n = v,
                                            .risk_picks = picks,
                                            .held_n = fitted.s1_returns.size(),
                                            .commission_bps = ready.cost.commission_bps,
                                            .borrow_bps = ready.cost.borrow_bps,
                                            .bars_per_year = ready.periods_per_year,
                                            .dead_held = out.dead_held};
    auto tail_score = step_runner::score_tail(context);
    if (!tail_score) return std::nullopt;
    scored = std::move(*tail_score);
    // The S1 portfolio must earn over the visible part what the discovery fit measured.
    if (!same_within(scored->score.first_returns, fitted.s1_returns)) return std::nullopt;
    // For a panel, the flag from score_tail replaces the run's own, which went in through the
    // context.
    out.dead_held = scored->score.dead_held;
    tail.held_risk = scored->held;
  }
  // The first grading leaves out the members' own legs. It is final for a single symbol, and also
  // for a panel with a member whose risk went untested.
  out.score = confirm::grade_rows(plan, ready.n_seen, fit, tail, returns, bench_tail, confirmable, false);
  out.risk_rows = tail.held_risk.rows.size();
  if (!many) return out;

  // The members' own legs join the grade only when every material member
  // carried risk on enough tail bars.
  const PanelFit& fitted = *shot.fits.panel;
  for (std::size_t j = 0; j < symbols.size(); ++j) {
    if (j >= fitted.material.size() || !fitted.material[j]) continue;
    const HeldRisk& member = scored->risks.members[j];
    const MaterialExposure counts = exposure::material_exposure(member.rows, member.held);
    const std::uint64_t floor = material_bars_needed(member.rows.size(), plan.tail_bars);
    // Both counts must reach the floor: with a floor of 10, counts of 12 and 9 leave the member
    // untested. The loop goes on after a shortfall, so when several members fall short the last
    // one's floor is kept.
    if (counts.first_bars < floor || counts.second_bars < floor) out.untested_floor = floor;
  }
  if (out.untested_floor) return out;
  tail.panel = PanelTail{scored->score.member_step_returns, scored->score.member_own_returns,
                         scored->score.member_weights, scored->score.member_valid, false};
  tail.held = fitted.material;
  // Replaces the first score entirely. risk_rows stays right, since held_risk is the same in both
  // gradings.
  out.score = confirm::grade_rows(plan, ready.n_seen, fit, tail, returns, bench_tail, confirmable, false);
  return out;
}

}  // namespace

// Nothing thrown inside grade gets out of here. Past the two early returns the plan is known to be
// set, because grade gives none without one.
GradeLine grade_steps(const FinishInput& input, const std::vector<Row>& rows) {
  std::optional<Graded> graded;
  try {
    graded = grade(input, rows);
  } catch (...) {
    return did_not_finish();
  }
  if (!graded) return did_not_finish();
  const ShotScore& score = graded->score;
  const Ready& ready = *input.shot.ready;
  GradedResult out;
  out.grade = grade_of(score.grade);
  out.raw = raw_of(score, ready, rows.size());
  // Only a grade above NotSupported needs lowering; one that is already there goes on to the
  // reasons below. The early return leaves `numbers` and `closes` unset.
  if (graded->untested_floor && out.grade != shots::Grade::NotSupported) {
    // A material member whose tail risk went untested: no grade can stand.
    out.grade = shots::Grade::NotSupported;
    out.reason = "tail_risk_untested";
    out.raw.tested->held_floor = graded->untested_floor;
    return GradeLine{std::move(out)};
  }
  // An untested tail risk is named ahead of a dead holding when both apply.
  if (score.outcome == kHeldFloor) {
    out.reason = "tail_risk_untested";
    out.raw.tested->held_floor = material_bars_needed(graded->risk_rows, input.shot.plan->tail_bars);
  } else if (graded->dead_held) {
    out.reason = "dead_asset_held";
  }
  if (out.grade != shots::Grade::NotSupported) out.numbers = numbers_of(score.sizing);
  // Needs both the plan's last shot and numbers to show, so a NotSupported grade never sets it.
  out.closes = out.numbers.has_value() && input.shot.plan->last;
  return GradeLine{std::move(out)};
}

std::optional<GradeLine> finish(const StepsEnd& end, const FinishInput& input) {
  if (std::holds_alternative<steps::Overrun>(end)) return GradeLine::failed("overrun");
  if (std::holds_alternative<steps::DidNotFinish>(end)) return GradeLine::failed("did_not_finish");
  if (std::holds_alternative<steps::Cancelled>(end)) return std::nullopt;
  // Expects the rows once the three other endings are ruled out. A new alternative in StepsEnd
  // needs its own branch above, or std::get throws here, outside the try in grade_steps.
  return grade_steps(input, std::get<std::vector<Row>>(end));
}

}  // namespace qv::confirm
