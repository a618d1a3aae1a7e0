/*
 * Grades a return series in one pass through grade_with. The run and its trials are hedged the
 * same way, the spread of the trials' Sharpe ratios feeds the luck bar, and the run's distance
 * above that bar becomes the probability dsr_f. That figure and the overfitting share then pick
 * the label. Parts that cannot be computed keep neutral values, so every input gets a label.
 */
#include "qv-validate/grade.h"

#include <algorithm>
#include <cmath>

#include "qv-validate/metrics.h"
#include "qv-validate/normal.h"
#include "qv-validate/pbo.h"
#include "qv-validate/robust_se.h"
#include "qv-validate/sharpe.h"
#include "qv-validate/stats.h"

namespace qv::grade {
namespace {

// Keeps the first of each group of equal series, in input order. Copies of one trial would
// otherwise count as separate tries.
std::vector<std::vector<double>> distinct_series(const std::vector<std::vector<double>>& all, bool distinct) {
  std::vector<std::vector<double>> kept;
  for (const auto& s : all) {
    // == never holds for a NaN, so a series holding one is never a repeat.
    if (distinct && std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k == s; })) continue;
    kept.push_back(s);
  }
  return kept;
}

double sharpe_variance(const std::vector<Gated>& trials) {
  if (trials.size() < 2) return 0;
  std::vector<double> sharpes;
  for (const auto& t : trials) sharpes.push_back(metrics::sharpe_per_period(t.returns).value_or(0.0));
  return stats::sum_sq_dev(sharpes, stats::mean(sharpes)) / static_cast<double>(sharpes.size() - 1);
}

std::optional<double> overfitting(const std::vector<Gated>& trials, std::uint64_t n_partitions) {
  if (trials.size() < 2) return std::nullopt;
  const std::size_t t = trials.front().returns.size();
  for (const auto& s : trials) {
    if (s.returns.size() != t) return std::nullopt;
  }
  // The test wants one row per period and one column per trial, so the series are transposed. This
  // is why unequal lengths are turned away above.
  metrics::Rows rows(t, std::vector<double>(trials.size()));
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t j = 0; j < trials.size(); ++j) rows[i][j] = trials[j].returns[i];
  }
  auto result = pbo::probability_of_backtest_overfitting(rows, n_partitions);
  if (!result || !std::isfinite(result->prob_oos_loss)) return std::nullopt;
  return result->prob_oos_loss;
}

}  // namespace

const char* label_name(Label label) {
  switch (label) {
    case Label::Robust: return "Robust";
    case Label::NotProvenYet: return "NotProvenYet";
    case Label::NotRobust: break;
  }
  return "NotRobust";
}

// A share of exactly 0.5 already fails. Without a share, even dsr_f = 0.99 gives only
// NotProvenYet.
Label label_for(double dsr_f, std::optional<double> prob_oos_loss) {
  if (prob_oos_loss) {
    if (*prob_oos_loss < 0.5 && dsr_f >= 0.95) return Label::Robust;
    if (*prob_oos_loss < 0.5 && dsr_f >= 0.795) return Label::NotProvenYet;
    return Label::NotRobust;
  }
  return dsr_f >= 0.795 ? Label::NotProvenYet : Label::NotRobust;
}

Gated gate_returns(std::span<const double> r, const std::optional<std::vector<double>>& b) {
  std::vector<double> copy(r.begin(), r.end());
  if (!b) return {std::move(copy), RawBasis{}};
  const auto beta = hedge::beta_of(r, *b);
  // A benchmark of another length or with a non-finite value gets the same basis as one without a
  // slope, and the returns stay raw.
  if (!beta || b->size() != r.size() ||
      std::any_of(b->begin(), b->end(), [](double v) { return !std::isfinite(v); })) {
    return {std::move(copy), RawFlatBenchmarkBasis{}};
  }
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = r[i] - *beta * (*b)[i];
  return {std::move(copy), HedgedBasis{*beta}};
}

Grade grade_with(const GradeInputs& in, const GradeOptions& opt) {
  static const std::optional<std::vector<double>> kNone;
  const auto& benchmark = opt.hedge ? in.benchmark : kNone;
  Gated g = gate_returns(in.returns, benchmark);
  const std::uint64_t n = g.returns.size();

  std::vector<Gated> trials;
  // Repeats are removed before hedging, on the raw series.
  for (const auto& s : distinct_series(in.trial_returns, opt.distinct)) trials.push_back(gate_returns(s, benchmark));

  Grade out{};
  out.basis = g.basis;
  out.k = std::max<std::uint64_t>(in.n_trials, 1);
  out.distinct_columns = trials.size();
  const double spread = sharpe_variance(trials);
  // With no usable spread the variance is at least 1 / (n - 1), so 101 returns give 0.01.
  const double floor = opt.variance_floor && n >= 2 ? 1.0 / (static_cast<double>(n) - 1) : 0.0;
  out.sr_variance = std::isfinite(spread) ? std::max(spread, floor) : floor;

  if (opt.own_trials_bar) {
    out.e_own = luck::e_own(in.own_trials, in.other_trials);
    out.luck = luck::luck_bar(out.k, n, in.trial_floor, out.sr_variance, out.e_own);
  } else {
    out.luck = luck::trial_count_bar(out.k, n, in.trial_floor, out.sr_variance);
  }
  out.luck_ceiling = out.luck.luck_ceiling;
  out.bar_z = out.luck.bar_z;

  out.hac_factor = 1;
  if (opt.hac && n >= 2) {
    if (auto se = confirm::se_and_rho(g.returns); se && std::isfinite(se->se)) {
      // The factor is held at 1 or more, so it can widen the error but never narrow it.
      out.hac_factor = std::max(std::sqrt(static_cast<double>(n) - 1) * se->se, 1.0);
    }
  }

  // What is left after a near-perfect hedge is rounding noise, and its Sharpe ratio would mean
  // nothing. Sharpe and dsr_f then stay 0.
  const bool hedged_away =
      std::holds_alternative<HedgedBasis>(g.basis) &&
      stats::sum_sq_dev(g.returns, stats::mean(g.returns)) <= 1e-12 * stats::sum_sq_dev(in.returns, stats::mean(in.returns));
  if (!hedged_away) {
    if (auto m = sharpe::moments(g.returns)) {
      out.sharpe = m->sharpe;
      const double s = m->sharpe;
      const double v = 1 - s * m->skew + s * s * (m->kurtosis - 1) / 4;
      if (std::isfinite(v) && v > 0) {
        // With sharpe 0.2, ceiling 0.1, n = 101, skew 0, kurtosis 3 and factor 1, v is 1.02, z
        // about 0.99 and dsr_f about 0.84, which is NotProvenYet at best.
        const double z = (out.sharpe - out.luck_ceiling) * std::sqrt(static_cast<double>(m->n) - 1) /
                         (out.hac_factor * std::sqrt(v));
        out.dsr_f = normal::cdf(z);
        if (!std::isfinite(out.dsr_f)) out.dsr_f = 0;
      }
    }
  }

  out.prob_oos_loss = overfitting(trials, in.n_partitions);
  out.grade = label_for(out.dsr_f, out.prob_oos_loss);
  return out;
}

}  // namespace qv::grade
