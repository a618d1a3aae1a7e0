#include "qv-validate/pbo.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "qv-sys/parallel.h"
#include "qv-validate/combinations.h"
#include "qv-validate/last_answer.h"
#include "qv-validate/stats.h"

namespace qv::pbo {
namespace {

constexpr std::uint64_t kMaxPartitions = 24;
constexpr std::uint64_t kKeptCombinations = 12870;  // 8 of 16 blocks

BlockStat block_stat(std::span<const double> x) {
  const double m = stats::mean(x);
  double lo = x.front(), hi = x.front();
  for (double v : x) {
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  return {m, stats::sum_sq_dev(x, m), lo, hi};
}

// Every trial's block summaries, block after block: field[b * trials + j].
struct Summaries {
  std::size_t trials = 0;
  std::vector<double> mean, m2, min, max;
};

Summaries summaries_of(const metrics::Rows& cols, std::size_t start, std::size_t blocks, std::size_t block_len) {
  Summaries out;
  out.trials = cols.size();
  for (auto* field : {&out.mean, &out.m2, &out.min, &out.max}) field->resize(blocks * cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const BlockStat st = block_stat(std::span(cols[j]).subspan(start + b * block_len, block_len));
      const std::size_t at = b * cols.size() + j;
      out.mean[at] = st.mean;
      out.m2[at] = st.m2;
      out.min[at] = st.min;
      out.max[at] = st.max;
    }
  }
  return out;
}

// Each trial's per-period Sharpe ratio over the chosen blocks laid end to
// end, from their summaries alone. The trials run side by side; each one's
// sums take the blocks in ascending order, as one trial at a time would.
// Combinations in lexicographic order mostly share their first blocks, so
// the running sums, minima and maxima after each of the last call's blocks
// are kept, and a call starts where its blocks part from those.
struct BlockScores {
  const Summaries* of = nullptr;                 // the summaries the kept sums are of
  std::vector<std::size_t> last;                 // the last call's blocks
  std::vector<std::vector<double>> sum, lo, hi;  // after its first d + 1 blocks, at d
  std::vector<double> c;

  void score(const Summaries& st, const std::vector<std::size_t>& blocks, std::size_t block_len,
             std::vector<double>& out) {
    const std::size_t n = st.trials, depth = blocks.size();
    const double k = static_cast<double>(depth);
    const double len = static_cast<double>(block_len);
    if (of != &st || sum.size() != depth || (depth > 0 && sum[0].size() != n)) {
      for (auto* field : {&sum, &lo, &hi}) field->assign(depth, std::vector<double>(n));
      last.clear();
      of = &st;
    }
    std::size_t kept = 0;
    while (kept < last.size() && kept < depth && last[kept] == blocks[kept]) ++kept;
    for (std::size_t d = kept; d < depth; ++d) {
      const std::size_t b = blocks[d];
      const double* mean = &st.mean[b * n];
      const double* mn = &st.min[b * n];
      const double* mx = &st.max[b * n];
      // The first block starts from 0 and from its own extremes.
      const double* sum_before = d > 0 ? sum[d - 1].data() : nullptr;
      const double* lo_before = d > 0 ? lo[d - 1].data() : mn;
      const double* hi_before = d > 0 ? hi[d - 1].data() : mx;
      double* sum_here = sum[d].data();
      double* lo_here = lo[d].data();
      double* hi_here = hi[d].data();
      for (std::size_t j = 0; j < n; ++j) {
        sum_here[j] = (sum_before ? sum_before[j] : 0.0) + mean[j];
        lo_here[j] = std::min(lo_before[j], mn[j]);  // finite by the columns' check
        hi_here[j] = std::max(hi_before[j], mx[j]);
      }
    }
    last = blocks;
    const std::vector<double>& total = sum[depth - 1];
    const std::vector<double>& lowest = lo[depth - 1];
    const std::vector<double>& highest = hi[depth - 1];
    out.resize(n);
    for (std::size_t j = 0; j < n; ++j) out[j] = total[j] / k;  // w
    c.assign(n, 0.0);
    for (std::size_t b : blocks) {
      const double* mean = &st.mean[b * n];
      const double* m2 = &st.m2[b * n];
      for (std::size_t j = 0; j < n; ++j) {
        const double dm = mean[j] - out[j];
        c[j] += m2[j] + dm * dm * len;
      }
    }
    const double dof = k * len - 1;
    for (std::size_t j = 0; j < n; ++j) {
      const double w = out[j];
      const double d = c[j] / dof;
      if (d < 0 || std::isnan(d) || lowest[j] == highest[j]) {
        out[j] = 0;
        continue;
      }
      const double sd = std::sqrt(d);
      out[j] = sd <= std::fabs(w) * 1e-12 ? 0 : w / sd;
    }
  }
};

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

// Combination `at` of the result from its in-sample and out-of-sample scores.
void record(PboResult& out, std::size_t at, const std::vector<double>& is, const std::vector<double>& oos) {
  const std::size_t best = winner(is);
  const double o = oos[best];
  std::size_t below = 0, equal = 0;
  for (double v : oos) {
    if (v < o) ++below;
    if (v == o) ++equal;
  }
  const double n = static_cast<double>(oos.size());
  const double omega = ((static_cast<double>(equal) + 1) * 0.5 + static_cast<double>(below)) / (n + 1);
  out.logits[at] = std::log(omega / (1 - omega));
  out.is_best[at] = is[best];
  out.oos_best[at] = o;
}

std::vector<std::size_t> complement(const std::vector<std::size_t>& chosen, std::size_t s) {
  std::vector<std::size_t> rest;
  for (std::size_t b = 0, c = 0; b < s; ++b) {
    if (c < chosen.size() && chosen[c] == b) {
      ++c;
    } else {
      rest.push_back(b);
    }
  }
  return rest;
}

// Combinations with a metric, one after the other, so that its first
// failure is the one returned.
ValidateResult<void> with_metric(PboResult& out, const Metric& metric, const metrics::Rows& cols, std::size_t s,
                                 std::size_t start, std::size_t len) {
  stats::Combinations combos(s, s / 2);
  for (std::size_t at = 0; auto chosen = combos.next(); ++at) {
    auto a = metric_scores(metric, cols, *chosen, start, len);
    if (!a) return std::unexpected(a.error());
    auto b = metric_scores(metric, cols, complement(*chosen, s), start, len);
    if (!b) return std::unexpected(b.error());
    record(out, at, *a, *b);
  }
  return {};
}

// Without a metric. In lexicographic order the complement of combination i
// is combination C - 1 - i, so one pair of scorings serves both, and the
// pairs are shared out to the workers in runs.
void from_summaries(PboResult& out, const Summaries& st, std::size_t s, std::size_t len) {
  constexpr std::size_t kRun = 64;
  const std::size_t total = out.logits.size(), half = total / 2;
  sys::parallel_for((half + kRun - 1) / kRun, sys::compute_workers(), [&](std::size_t task) {
    const std::size_t first = task * kRun, last = std::min(half, first + kRun);
    stats::Combinations combos(s, s / 2, first);
    BlockScores chosen_scores, rest_scores;  // each keeps its own last blocks
    std::vector<double> a, b;
    for (std::size_t i = first; i < last; ++i) {
      const auto chosen = combos.next();
      const auto rest = complement(*chosen, s);
      chosen_scores.score(st, *chosen, len, a);
      rest_scores.score(st, rest, len, b);
      record(out, i, a, b);
      record(out, total - 1 - i, b, a);
    }
  });
}

ValidateResult<PboResult> computed(const metrics::Rows& rows, std::uint64_t n_partitions, const Metric* metric) {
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

  PboResult out{};
  const std::uint64_t total = *stats::binomial(s, s / 2);
  out.logits.resize(total);
  out.is_best.resize(total);
  out.oos_best.resize(total);
  if (metric) {
    if (auto done = with_metric(out, *metric, cols, s, start, len); !done) return std::unexpected(done.error());
  } else {
    from_summaries(out, summaries_of(cols, start, s, len), s, len);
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

}  // namespace

ValidateResult<PboResult> probability_of_backtest_overfitting(const metrics::Rows& rows, std::uint64_t n_partitions,
                                                              const Metric* metric) {
  if (metric) return computed(rows, n_partitions, metric);
  // A validation scores the whole search twice (for the grade and for the
  // report), and every run of one search shares it; the strategy's own
  // parameter sets are scored between the two, so both are kept.
  static memo::LastAnswer<PboResult, 2> last;
  const auto key = memo::inputs_digest(rows, n_partitions);
  if (auto kept = last.find(key)) return std::move(*kept);
  auto out = computed(rows, n_partitions, nullptr);
  // Up to the lab's 16 blocks: the splits of 24 would hold 65 MB while the engine runs.
  if (out && out->n_combinations <= kKeptCombinations) last.keep(key, *out);
  return out;
}

}  // namespace qv::pbo
