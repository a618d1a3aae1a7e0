#include "qv-validate/pbo.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "qv-validate/combinations.h"
#include "qv-validate/stats.h"

namespace qv::pbo {
namespace {

constexpr std::uint64_t kMaxPartitions = 24;

BlockStat block_stat(std::span<const double> x) {
  const double m = stats::mean(x);
  double lo = x.front(), hi = x.front();
  for (double v : x) {
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  return {m, stats::sum_sq_dev(x, m), lo, hi};
}

// The per-period Sharpe ratio of the chosen blocks laid end to end, from
// their summaries alone.
double blocks_sharpe(const std::vector<BlockStat>& stats_of_trial, const std::vector<std::size_t>& blocks,
                     std::size_t block_len) {
  const double k = static_cast<double>(blocks.size());
  const double len = static_cast<double>(block_len);
  double sum = 0;
  double lo = stats_of_trial[blocks.front()].min, hi = stats_of_trial[blocks.front()].max;
  for (std::size_t b : blocks) {
    sum += stats_of_trial[b].mean;
    lo = std::min(lo, stats_of_trial[b].min);  // finite by the columns' check
    hi = std::max(hi, stats_of_trial[b].max);
  }
  const double w = sum / k;
  double c = 0;
  for (std::size_t b : blocks) {
    const double dm = stats_of_trial[b].mean - w;
    c += stats_of_trial[b].m2 + dm * dm * len;
  }
  const double d = c / (k * len - 1);
  if (d < 0 || std::isnan(d) || lo == hi) return 0;
  const double s = std::sqrt(d);
  if (s <= std::fabs(w) * 1e-12) return 0;
  return w / s;
}

ValidateResult<std::vector<double>> metric_scores(const Metric& metric, const metrics::Rows& cols,
                                                  const std::vector<std::size_t>& blocks, std::size_t start,
                                                  std::size_t block_len) {
  std::vector<std::vector<double>> series(cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    for (std::size_t b : blocks) {
      auto first = cols[j].begin() + static_cast<std::ptrdiff_t>(start + b * block_len);
      series[j].insert(series[j].end(), first, first + static_cast<std::ptrdiff_t>(block_len));
    }
  }
  auto scores = metric(series);
  if (scores && scores->size() != cols.size()) {
    return error::invalid("metric must return " + std::to_string(cols.size()) + " scores, one per trial");
  }
  return scores;
}

// The first NaN wins at once; otherwise only a strictly larger score replaces
// the best, so ties go to the lowest index.
std::size_t winner(const std::vector<double>& scores) {
  std::size_t best = 0;
  for (std::size_t j = 0; j < scores.size(); ++j) {
    if (std::isnan(scores[j])) return j;
    if (j > 0 && scores[j] > scores[best]) best = j;
  }
  return best;
}

}  // namespace

ValidateResult<PboResult> probability_of_backtest_overfitting(const metrics::Rows& rows, std::uint64_t n_partitions,
                                                              const Metric* metric) {
  auto cols_or = metrics::columns(rows, "trial_returns");
  if (!cols_or) return std::unexpected(cols_or.error());
  const metrics::Rows& cols = *cols_or;
  const std::size_t n = cols.size(), t = rows.size();
  if (n < 2 || t == 0) return error::invalid("trial_returns must be T x N with N >= 2");
  if (n_partitions < 2 || n_partitions % 2 != 0) return error::invalid("n_partitions must be even and >= 2");
  if (n_partitions > kMaxPartitions) return error::invalid("n_partitions must be <= " + std::to_string(kMaxPartitions));
  const std::size_t s = n_partitions;
  const std::size_t len = t / s;
  if (len < 2) return error::invalid("too few rows for this many partitions");
  const std::size_t start = t - s * len;

  std::vector<std::vector<BlockStat>> summaries;
  if (!metric) {
    summaries.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t b = 0; b < s; ++b) {
        summaries[j].push_back(block_stat(std::span(cols[j]).subspan(start + b * len, len)));
      }
    }
  }

  PboResult out{};
  stats::Combinations combos(s, s / 2);
  while (auto chosen = combos.next()) {
    std::vector<std::size_t> rest;
    for (std::size_t b = 0, c = 0; b < s; ++b) {
      if (c < chosen->size() && (*chosen)[c] == b) {
        ++c;
      } else {
        rest.push_back(b);
      }
    }
    std::vector<double> is(n), oos(n);
    if (metric) {
      auto a = metric_scores(*metric, cols, *chosen, start, len);
      if (!a) return std::unexpected(a.error());
      auto b = metric_scores(*metric, cols, rest, start, len);
      if (!b) return std::unexpected(b.error());
      is = std::move(*a);
      oos = std::move(*b);
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        is[j] = blocks_sharpe(summaries[j], *chosen, len);
        oos[j] = blocks_sharpe(summaries[j], rest, len);
      }
    }
    const std::size_t best = winner(is);
    const double o = oos[best];
    std::size_t below = 0, equal = 0;
    for (double v : oos) {
      if (v < o) ++below;
      if (v == o) ++equal;
    }
    const double omega =
        ((static_cast<double>(equal) + 1) * 0.5 + static_cast<double>(below)) / (static_cast<double>(n) + 1);
    out.logits.push_back(std::log(omega / (1 - omega)));
    out.is_best.push_back(is[best]);
    out.oos_best.push_back(o);
  }

  const double count = static_cast<double>(out.logits.size());
  out.pbo = static_cast<double>(std::count_if(out.logits.begin(), out.logits.end(), [](double l) { return l <= 0; })) /
            count;
  double lo = INFINITY, hi = -INFINITY;
  for (double v : out.is_best) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (hi > lo) {
    const auto line = stats::polyfit1(out.is_best, out.oos_best);
    out.degradation_slope = line.slope;
    out.degradation_intercept = line.intercept;
  } else {
    out.degradation_slope = 0;
    out.degradation_intercept = stats::mean(out.oos_best);
  }
  out.prob_oos_loss =
      static_cast<double>(std::count_if(out.oos_best.begin(), out.oos_best.end(), [](double v) { return v < 0; })) /
      count;
  out.n_combinations = out.logits.size();
  return out;
}

}  // namespace qv::pbo
