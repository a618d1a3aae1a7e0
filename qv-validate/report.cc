/*
 * Turns one return series, plus optional trials, benchmark and parameter grid, into a report of
 * raw numbers and pass, warn or fail rows. validation_report works through the checks in a fixed
 * order, filling the numbers and the rows side by side, and hands back the first error instead of
 * a partial report. The Monte Carlo, benchmark and data-snooping checks share one source of
 * resampled rows. use_grade_for_dsr is applied to a finished report and replaces its deflated
 * Sharpe figures with those of a grade.
 */
#include "qv-validate/report.h"

#include <algorithm>
#include <cmath>

#include "qv-replies/check_rows.h"
#include "qv-validate/multiple_testing.h"
#include "qv-validate/pbo.h"
#include "qv-validate/sharpe.h"
#include "qv-validate/stats.h"
#include "qv-validate/wealth.h"

namespace qv::report {
namespace {

using replies::check_name;
using replies::CheckId;
using stats::py_fixed;
using stats::py_pct;

// Pass at or beyond `pass`, Fail at or beyond `fail`, Warn between; `higher`
// says which way is good.
Verdict by_thresholds(double x, double pass, double fail, bool higher = true) {
  // Both comparisons are false for NaN, so it ends as Warn. With pass 0.2, fail 0.5 and higher
  // false, 0.2 passes, 0.3 warns and 0.5 fails.
  if (higher ? x >= pass : x <= pass) return Verdict::Pass;
  if (higher ? x <= fail : x >= fail) return Verdict::Fail;
  return Verdict::Warn;
}

// Rewraps an error without its value type, so a function returning one kind of result can pass on
// the failure of another.
std::unexpected<ValidateError> fail(const ValidateError& e) { return std::unexpected(e); }

// Needs at least one row, two columns and equal row lengths. The empty test must come first
// because front() on an empty matrix is undefined.
bool valid_trial_matrix(const metrics::Rows& m) {
  if (m.empty() || m.front().size() < 2) return false;
  return std::all_of(m.begin(), m.end(), [&](const auto& row) { return row.size() == m.front().size(); });
}

// Zero counts, matching the "at or below zero" wording of the Monte Carlo row; NaN would not.
std::uint64_t count_at_or_below_zero(const std::vector<double>& xs) {
  return static_cast<std::uint64_t>(std::count_if(xs.begin(), xs.end(), [](double v) { return v <= 0; }));
}

}  // namespace

// Fail shares the final return, so a value outside the enum also reads as "fail".
const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Warn: return "warn";
    case Verdict::Fail: break;
  }
  return "fail";
}

// `d` is a fraction, not a percentage: n = 40 and d = 0.95 give "After 40 tries, 95% chance...".
// Both the first report and the later grade use this wording, so the row reads alike either way.
std::string dsr_reason(std::uint64_t n, double d) {
  return "After " + std::to_string(n) + " tries, " + py_fixed(100 * d, 0) + "%" +
         " chance the best result beats pure luck.";
}

ValidateResult<pbo::PboResult> overfitting_row(const metrics::Rows& trials, std::uint64_t n_partitions) {
  // Shrinks the partition count until each block holds at least four rows or fewer than three
  // partitions remain. Steps of two keep an even count even, as the overfitting test requires; an
  // odd count stays odd and is refused there. With 30 rows and 10 partitions, 30/10 and 30/8 both
  // give 3, so it settles on 6, with 5 rows per block.
  std::uint64_t parts = n_partitions;
  while (parts >= 3 && trials.size() / parts <= 3) parts -= 2;
  return pbo::probability_of_backtest_overfitting(trials, parts);
}

// `opt` is taken by value because given resampling rows are moved out of it below.
ValidateResult<ValidationReport> validation_report(std::span<const double> r, ReportOptions opt) {
  if (auto ok = metrics::require_finite(r, "returns"); !ok) return fail(ok.error());
  const std::size_t t = r.size();
  const double e = opt.periods_per_year;
  ValidationReport rep;
  Numbers& num = rep.numbers;
  num.n_obs = t;

  auto annual = sharpe::annualised_sharpe(r, e, 0);
  if (!annual) return fail(annual.error());
  auto s = metrics::sharpe_per_period(r);
  if (!s) return fail(s.error());
  num.sharpe = *annual;
  // Guards the division on the next line; years is then 0 when there are no returns, which
  // growth_rate must not be given. For example, 504 returns at 252 periods per year make 2 years.
  if (e == 0) return error::invalid("division by zero");
  const double years = static_cast<double>(t) / e;
  if (years == 0) return error::invalid("float division by zero");
  num.cagr = wealth::growth_rate(r, years);
  num.max_drawdown = wealth::max_drawdown(r);

  auto psr = sharpe::probabilistic_sharpe_ratio(r, 0);
  if (!psr) return fail(psr.error());
  num.psr = *psr;
  rep.checks.push_back({std::string(check_name(CheckId::probabilistic_sharpe)), by_thresholds(*psr, 0.95, 0.8),
                        py_pct(*psr) + " chance the true Sharpe is above zero, after skew and fat tails.", *psr});

  // Takes the per-period Sharpe, not the annualised one, because the answer is a number of periods
  // that is compared with t.
  auto mtrl = sharpe::min_track_record_length(*s, stats::skew_unbiased(r), stats::kurtosis_unbiased(r), 0, 0.95);
  if (!mtrl) return fail(mtrl.error());
  num.min_track_record = *mtrl;
  // An infinite length cannot be worded as a number of periods, so it gets its own text and a
  // Fail.
  if (std::isinf(*mtrl)) {
    rep.checks.push_back({std::string(check_name(CheckId::track_record_length)), Verdict::Fail,
                          "Sharpe is not above zero, so no track record is long enough.", *mtrl});
  } else {
    // A finite but unmet length only warns: needing 300 periods with 250 at hand is a Warn.
    rep.checks.push_back(
        {std::string(check_name(CheckId::track_record_length)),
         *mtrl <= static_cast<double>(t) ? Verdict::Pass : Verdict::Warn,
         "Needs " + py_fixed(*mtrl, 0) + " periods for 95% confidence; you have " + std::to_string(t) + ".", *mtrl});
  }

  // One source for every resampling check: a copy taken before any row is
  // drawn, so all of them see the same rows.
  bootstrap::BootRows source;
  // Rows supplied by the caller are used as they are, and opt.n_boot is then not consulted.
  if (auto* given = std::get_if<bootstrap::GivenRows>(&opt.resampling)) {
    source = std::move(*given);
  } else {
    auto gen = bootstrap::RowGen::stationary(t, std::get<0>(opt.resampling));
    if (!gen) return fail(gen.error());
    source = bootstrap::Generated{*gen, opt.n_boot};
    // With a benchmark the rows are read up to three times: draw them once.
    if (opt.benchmark) {
      bootstrap::GivenRows rows;
      rows.reserve(opt.n_boot);
      // Each row is copied into its own vector, since a span does not own the indices it shows.
      bootstrap::for_each_row(source, [&](std::span<const std::size_t> row) { rows.emplace_back(row.begin(), row.end()); });
      source = std::move(rows);
    }
  }
  auto mc = bootstrap::monte_carlo_rows(r, source, e);
  if (!mc) return fail(mc.error());
  auto sharpe_ci = mc->interval(bootstrap::MonteCarloSeries::Sharpe);
  if (!sharpe_ci) return fail(sharpe_ci.error());
  auto dd_ci = mc->interval(bootstrap::MonteCarloSeries::MaxDrawdown);
  if (!dd_ci) return fail(dd_ci.error());
  // The share of resampled Sharpe ratios that are zero or negative: 30 of 1000 give 0.03.
  const double q = static_cast<double>(count_at_or_below_zero(mc->sharpe)) / static_cast<double>(mc->sharpe.size());
  num.mc_sharpe_ci = *sharpe_ci;
  num.mc_prob_sharpe_below_0 = q;
  num.mc_max_drawdown_ci = *dd_ci;
  // The verdict rests on the lower end of the interval alone: 0 passes, -0.2 warns and -0.5 fails,
  // however high the upper end is.
  const double lo = sharpe_ci->first;
  rep.checks.push_back({std::string(check_name(CheckId::monte_carlo_luck)),
                        lo >= 0      ? Verdict::Pass
                        : lo <= -0.5 ? Verdict::Fail
                                     : Verdict::Warn,
                        "95% of resampled histories give a Sharpe from " + py_fixed(lo, 2) + " to " +
                            py_fixed(sharpe_ci->second, 2) + "; " + py_pct(q) + " are at or below zero.",
                        lo});

  // Shared by the assumed and the measured case. Both figures are worked out before any number is
  // stored, so an error leaves the report's deflated Sharpe fields untouched.
  const auto record_dsr = [&](std::uint64_t n, const sharpe::TrialSpread& spread, bool measured) -> ValidateResult<void> {
    auto d = sharpe::deflated_sharpe_ratio(r, n, spread);
    if (!d) return fail(d.error());
    auto c = sharpe::luck_ceiling(n, spread);
    if (!c) return fail(c.error());
    num.dsr = *d;
    num.dsr_trials = n;
    num.luck_ceiling = *c;
    num.dsr_variance_source = measured ? "measured" : "assumed_noise";
    if (measured) {
      rep.checks.push_back(
          {std::string(check_name(CheckId::deflated_sharpe)), by_thresholds(*d, 0.95, 0.8), dsr_reason(n, *d), *d});
    } else {
      // With an assumed spread a low figure only warns: 0.5 is a Warn here but a Fail when
      // measured.
      rep.checks.push_back(
          {std::string(check_name(CheckId::deflated_sharpe)), *d >= 0.95 ? Verdict::Pass : Verdict::Warn,
           dsr_reason(n, *d) + " (assumed the other tries were pure noise; pass trial returns for a measured value)",
           *d});
    }
    return {};
  };
  if (!opt.trial_returns) {
    // A single try has nothing to deflate, so without trial returns a missing count or one below 2
    // adds no row.
    if (opt.n_trials && *opt.n_trials >= 2) {
      // Assumes the variance that per-period Sharpe ratios of pure noise would have, about 1/(t -
      // 1): 253 returns give 1/252. The floor of 1 avoids dividing by zero for a single return.
      const double dof = std::max(static_cast<double>(t) - 1, 1.0);
      if (auto ok = record_dsr(*opt.n_trials, sharpe::Variance{1 / dof}, false); !ok) return fail(ok.error());
    }
  } else {
    const metrics::Rows& trials = *opt.trial_returns;
    if (!valid_trial_matrix(trials)) return error::invalid("trial_returns must be T x N with N >= 2");
    // A non-zero stated count overrides the number of columns: 3 columns with n_trials = 50 are
    // deflated for 50 tries, using the spread measured on the 3. A stated count of 1 skips the
    // deflated row but not the overfitting row.
    const std::uint64_t n = opt.n_trials && *opt.n_trials != 0 ? *opt.n_trials : trials.front().size();
    if (n > 1) {
      auto sharpes = metrics::sharpe_per_period_cols(trials);
      if (!sharpes) return fail(sharpes.error());
      if (auto ok = record_dsr(n, sharpe::Sharpes{std::move(*sharpes)}, true); !ok) return fail(ok.error());
    }

    auto pbo = overfitting_row(trials, opt.n_partitions);
    if (!pbo) return fail(pbo.error());
    num.pbo = pbo->pbo;
    num.pbo_degradation_slope = pbo->degradation_slope;
    num.pbo_prob_oos_loss = pbo->prob_oos_loss;
    // Lower is better here, hence the false: 0.2 passes and 0.5 fails.
    rep.checks.push_back({std::string(check_name(CheckId::overfitting_pbo)), by_thresholds(pbo->pbo, 0.2, 0.5, false),
                          "In " + py_pct(pbo->pbo) + " of " + std::to_string(pbo->n_combinations) +
                              " splits the in-sample winner was below median out of sample.",
                          pbo->pbo});
  }

  if (opt.benchmark) {
    const auto& b = *opt.benchmark;
    // Must precede the loop below, which reads b[i] for every return.
    if (b.size() != t) return error::invalid("benchmark must match returns in length");
    // A matrix with one column, the excess over the benchmark, so the p-value at the front is the
    // only one.
    metrics::Rows edge(t);
    for (std::size_t i = 0; i < t; ++i) edge[i] = {r[i] - b[i]};
    auto p = multiple_testing::romano_wolf_rows(edge, source);
    if (!p) return fail(p.error());
    const double pv = p->front();
    num.benchmark_pvalue = pv;
    rep.checks.push_back({std::string(check_name(CheckId::beats_benchmark)), by_thresholds(pv, 0.04, 0.2, false),
                          "p = " + py_fixed(pv, 3) + " that the edge over the benchmark is zero or negative.", pv});

    // Trials with another number of rows cannot be paired with the benchmark period by period;
    // this check is then left out without an error.
    if (opt.trial_returns && opt.trial_returns->size() == b.size()) {
      // Works on a copy so that the benchmark can be subtracted from every trial in place.
      metrics::Rows snooped = *opt.trial_returns;
      for (std::size_t i = 0; i < snooped.size(); ++i) {
        for (double& v : snooped[i]) v -= b[i];
      }
      auto white = multiple_testing::whites_reality_check_rows(snooped, source);
      if (!white) return fail(white.error());
      num.reality_check_pvalue = *white;
      rep.checks.push_back(
          {std::string(check_name(CheckId::data_snooping_white)), by_thresholds(*white, 0.05, 0.2, false),
           "p = " + py_fixed(*white, 3) + " that even the best of all trials has no real edge.", *white});
    }
  }

  if (opt.sensitivity) {
    auto grid = sensitivity::parameter_sensitivity(opt.sensitivity->grid, opt.sensitivity->run, e);
    if (!grid) return fail(grid.error());
    const double st = grid->stability;
    num.sensitivity_stability = st;
    num.best_params = grid->best_params;
    // NaN means there is no stability to compare with thresholds or print, so the row warns and
    // carries no value.
    if (std::isnan(st)) {
      rep.checks.push_back({std::string(check_name(CheckId::parameter_stability)), Verdict::Warn,
                            "Grid too small to judge neighbours.", std::nullopt});
    } else {
      rep.checks.push_back(
          {std::string(check_name(CheckId::parameter_stability)), by_thresholds(st, 0.7, 0.4),
           py_pct(st) + " of nearby settings score within " + py_pct(grid->tolerance) + " of the best.", st});
    }
  }
  return rep;
}

void use_grade_for_dsr(ValidationReport& report, const grade::Grade& g) {
  auto row = std::find_if(report.checks.begin(), report.checks.end(),
                          [](const Check& c) { return c.name == check_name(CheckId::deflated_sharpe); });
  // Without a deflated Sharpe row the report stays wholly unchanged, numbers included.
  if (row == report.checks.end()) return;
  row->value = g.dsr_f;
  row->reason = dsr_reason(g.k, g.dsr_f);
  // The Warn range reaches down to 0.795, not 0.8: 0.797 is worded as 80% and warns, where the
  // thresholds in validation_report would fail it.
  row->verdict = g.dsr_f >= 0.95 ? Verdict::Pass : g.dsr_f >= 0.795 ? Verdict::Warn : Verdict::Fail;
  Numbers& num = report.numbers;
  num.dsr = g.dsr_f;
  num.luck_ceiling = g.luck_ceiling;
  // A spread can be measured only between at least two distinct columns.
  num.dsr_variance_source = g.distinct_columns > 1 ? "measured" : "assumed_noise";
  num.grade_used = true;
  // The floor count is kept only when it was the source of the luck figure; otherwise any earlier
  // value is cleared.
  num.floor_trials = g.luck.source == luck::Source::TrialFloor ? std::optional(g.luck.floor_trials) : std::nullopt;
}

}  // namespace qv::report
