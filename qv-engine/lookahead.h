// A cheap screen for strategies that peek ahead: weights that correlate with
// the return that follows them, and stop correlating once moved back in time.
// It reads the weights alone; it proves nothing either way.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-engine/bar_blocks.h"
#include "qv-engine/npsum.h"
#include "qv-sys/parallel.h"

namespace qv::lookahead {

struct LookaheadReport {
  std::string message;
  double forward_ic = NAN;
  double shifted_ic = NAN;
  std::int64_t horizon = 0;
  bool flagged = false;
};

// Horizons 1 .. last swept together over a range of bars in the pooled order
// (bars t, then symbols s), a block of bars at a time, so that one read of
// the signals and closes serves them all. Horizon k has two pools: `forward`
// pairs (signal(t, s), ret(t, s)) and `shifted` pairs (signal(t - k, s),
// ret(t, s)), with ret(t, s) = close(t + k, s) / close(t, s) - 1; a pair is
// kept when both its values are finite. The pools are never stored: each
// pass sweeps again.
template <class Signal>
struct HorizonSweep {
  const Signal& signal;
  const std::vector<std::vector<double>>& close;
  std::size_t bars, symbols, last;
  std::vector<double> signal_block, close_block, returns, fx, fy, sx, sy;

  struct KeptPairs {
    const double *fx, *fy;
    std::size_t forward;
    const double *sx, *sy;
    std::size_t shifted;
  };

  // The kept pairs of bars t0 .. t1 - 1 in pool 2 (k - 1) (forward) and
  // 2 (k - 1) + 1 (shifted); the count needs no order, so it reads along the
  // symbols' columns.
  std::vector<std::size_t> counts(std::size_t t0, std::size_t t1) const {
    std::vector<std::size_t> out(2 * last);
    std::size_t lead = std::min(last, t0);
    std::vector<unsigned char> ok(t1 - t0 + lead);
    for (std::size_t s = 0; s < symbols; ++s) {
      for (std::size_t t = t0 - lead; t < t1; ++t) ok[t - (t0 - lead)] = std::isfinite(signal(t, s));
      const unsigned char* at = ok.data() + lead;  // at[t - t0]
      const double* prices = close[s].data();
      // Bars with a price k bars ahead.
      std::size_t priced = std::min(bars, close[s].size());
      for (std::size_t k = 1; k <= last; ++k) {
        std::size_t nf = 0, ns = 0;
        for (std::size_t t = t0; t < t1 && t + k < priced; ++t) {
          bool y_ok = std::isfinite(prices[t + k] / prices[t] - 1);
          nf += y_ok && at[t - t0];
          ns += y_ok && t >= k && at[std::ptrdiff_t(t - t0) - std::ptrdiff_t(k)];
        }
        out[2 * (k - 1)] += nf;
        out[2 * (k - 1) + 1] += ns;
      }
    }
    return out;
  }

  // visit(k, const KeptPairs&) for every block of bars t0 .. t1 - 1, in
  // order, and every horizon.
  template <class Visit>
  void run(std::size_t t0, std::size_t t1, const Visit& visit) {
    std::size_t block = bar_blocks::block_bars(symbols);
    for (std::vector<double>* v : {&returns, &fx, &fy, &sx, &sy}) v->resize(block * symbols);
    for (std::size_t b0 = t0; b0 < t1; b0 += block) {
      std::size_t n = std::min(block, t1 - b0);
      // Signals from `lead` bars before the block, for the shifted pools;
      // closes to `last` bars after it, for the returns.
      std::size_t lead = std::min(last, b0);
      std::size_t ahead = std::min(last, bars - b0 - n);
      bar_blocks::gather(b0 - lead, n + lead, symbols, [&](std::size_t s, std::size_t t) { return signal(t, s); },
                         signal_block);
      bar_blocks::gather(b0, n + ahead, symbols, [&](std::size_t s, std::size_t t) {
        return t < close[s].size() ? close[s][t] : double(NAN);
      }, close_block);
      const double* xs = signal_block.data() + lead * symbols;
      const double* cs = close_block.data();
      for (std::size_t k = 1; k <= last; ++k) {
        // Rows whose bar k ahead exists; the rest have no return.
        std::size_t rows = std::min(n, bars - b0 > k ? bars - b0 - k : 0);
        double* ys = returns.data();
        for (std::size_t i = 0; i < rows * symbols; ++i) ys[i] = cs[i + k * symbols] / cs[i] - 1;
        std::fill(ys + rows * symbols, ys + n * symbols, double(NAN));
        // The signal k bars back; none for the first k bars.
        std::size_t missing = k - std::min(k, b0);
        double *pfx = fx.data(), *pfy = fy.data(), *psx = sx.data(), *psy = sy.data();
        std::size_t nf = 0, ns = 0;
        for (std::size_t i = 0; i < n * symbols; ++i) {
          bool y_ok = std::isfinite(ys[i]);
          pfx[nf] = xs[i];
          pfy[nf] = ys[i];
          nf += y_ok && std::isfinite(xs[i]);
          double back = i >= missing * symbols ? xs[i - k * symbols] : double(NAN);
          psx[ns] = back;
          psy[ns] = ys[i];
          ns += y_ok && std::isfinite(back);
        }
        visit(k, KeptPairs{pfx, pfy, nf, psx, psy, ns});
      }
    }
  }
};

// Pearson correlation of n kept pairs from their summed squared and crossed
// deviations, clamped to -1..1; NaN for fewer than 10 pairs or a constant side.
double corr_from(std::size_t n, const std::array<double, 3>& moments);

// One stream per pool per range of bars, each starting where the ranges
// before it left off.
template <std::size_t L>
std::vector<std::vector<npsum::PairwiseStream<L>>> pool_streams(const std::vector<std::vector<std::size_t>>& starts) {
  std::vector<std::vector<npsum::PairwiseStream<L>>> out(starts.size() - 1);
  for (std::size_t j = 0; j + 1 < starts.size(); ++j)
    for (std::size_t p = 0; p < starts[j].size(); ++p) out[j].emplace_back(starts.back()[p], starts[j][p]);
  return out;
}

template <std::size_t L>
std::array<double, L> pool_sum(const std::vector<std::vector<npsum::PairwiseStream<L>>>& streams, std::size_t pool) {
  std::vector<const npsum::PairwiseStream<L>*> ranges;
  for (const auto& range : streams) ranges.push_back(&range[pool]);
  return npsum::PairwiseStream<L>::combine(ranges);
}

// The forward and shifted ICs of horizons 1 .. last, each summed as numpy
// sums the array of its kept pairs. The bars are cut into `ranges` ranges
// swept side by side, each streaming its share of every pool: the counts
// place each share in numpy's grouping, then one pass sums for the means and
// one the deviations.
template <class Signal>
std::vector<std::array<double, 2>> pooled_ics(const Signal& signal, const std::vector<std::vector<double>>& close,
                                              std::size_t bars, std::size_t symbols, std::size_t last,
                                              std::size_t ranges) {
  using KeptPairs = typename HorizonSweep<Signal>::KeptPairs;
  ranges = std::max<std::size_t>(1, std::min(ranges, bars));
  auto cut = [&](std::size_t j) { return j * bars / ranges; };
  std::vector<HorizonSweep<Signal>> sweeps(ranges, HorizonSweep<Signal>{signal, close, bars, symbols, last, {}, {}, {}, {}, {}, {}, {}});
  std::vector<std::vector<std::size_t>> counts(ranges);
  sys::parallel_for(ranges, ranges, [&](std::size_t j) { counts[j] = sweeps[j].counts(cut(j), cut(j + 1)); });
  // starts[j][p]: the kept pairs of pool p in the ranges before j; the last row holds the totals.
  std::vector<std::vector<std::size_t>> starts(ranges + 1, std::vector<std::size_t>(2 * last));
  for (std::size_t j = 0; j < ranges; ++j)
    for (std::size_t p = 0; p < 2 * last; ++p) starts[j + 1][p] = starts[j][p] + counts[j][p];
  const auto& totals = starts.back();

  auto sums = pool_streams<2>(starts);
  sys::parallel_for(ranges, ranges, [&](std::size_t j) {
    sweeps[j].run(cut(j), cut(j + 1), [&](std::size_t k, const KeptPairs& kept) {
      auto pairs = [](const double* x, const double* y) {
        return [x, y](std::size_t i) { return std::array<double, 2>{x[i], y[i]}; };
      };
      sums[j][2 * (k - 1)].push(kept.forward, pairs(kept.fx, kept.fy));
      sums[j][2 * (k - 1) + 1].push(kept.shifted, pairs(kept.sx, kept.sy));
    });
  });
  std::vector<std::array<double, 2>> means;
  for (std::size_t p = 0; p < 2 * last; ++p) {
    auto total = pool_sum(sums, p);
    auto n = static_cast<double>(totals[p]);
    means.push_back({total[0] / n, total[1] / n});
  }

  auto moments = pool_streams<3>(starts);
  sys::parallel_for(ranges, ranges, [&](std::size_t j) {
    sweeps[j].run(cut(j), cut(j + 1), [&](std::size_t k, const KeptPairs& kept) {
      auto deviations = [](const double* x, const double* y, std::array<double, 2> mean) {
        return [x, y, mean](std::size_t i) {
          double dx = x[i] - mean[0], dy = y[i] - mean[1];
          return std::array<double, 3>{dx * dx, dy * dy, dx * dy};
        };
      };
      std::size_t p = 2 * (k - 1);
      moments[j][p].push(kept.forward, deviations(kept.fx, kept.fy, means[p]));
      moments[j][p + 1].push(kept.shifted, deviations(kept.sx, kept.sy, means[p + 1]));
    });
  });
  std::vector<std::array<double, 2>> ics;
  for (std::size_t k = 1; k <= last; ++k) {
    std::size_t p = 2 * (k - 1);
    ics.push_back({corr_from(totals[p], pool_sum(moments, p)), corr_from(totals[p + 1], pool_sum(moments, p + 1))});
  }
  return ics;
}

// Cells per range of bars in the screen's sweeps, so that threads pay off.
inline constexpr std::size_t kBarsPerRange = 1 << 17;

// signal(t, s) gives the weight of symbol s at bar t (NaN for none); it is
// called from several threads at once. close holds one column per symbol. `horizons` 0 or absent: max(2 x lag, 5).
template <class Signal>
LookaheadReport lookahead_check(Signal signal, std::size_t signal_columns, const std::vector<std::vector<double>>& close,
                                std::int64_t lag, std::optional<std::int64_t> horizons, double threshold);

// Keeps the first horizon; later a flagged one replaces an unflagged best,
// and one of the same class replaces it only with a strictly larger |IC|.
void keep_best(std::optional<LookaheadReport>& best, const LookaheadReport& here);
// The outcome's text, from the chosen horizon (none when no forward IC was finite).
LookaheadReport report_of(std::optional<LookaheadReport> best);

template <class Signal>
LookaheadReport lookahead_check(Signal signal, std::size_t signal_columns, const std::vector<std::vector<double>>& close,
                                std::int64_t lag, std::optional<std::int64_t> horizons, double threshold) {
  std::size_t m = std::min(signal_columns, close.size());
  std::size_t bars = close.empty() ? 0 : close[0].size();
  std::int64_t count = horizons && *horizons != 0 ? std::max<std::int64_t>(*horizons, 0) : std::max<std::int64_t>(2 * lag, 5);
  auto horizon_count = static_cast<std::size_t>(count);
  // A range of bars holds only its block buffers and stream parts, so the
  // ranges are as many as the workers at any panel size; a small panel
  // stays on one thread.
  std::size_t ranges = std::clamp<std::size_t>(bars * m / kBarsPerRange, 1, sys::parallel_workers());
  auto ics = pooled_ics(signal, close, bars, m, horizon_count, ranges);
  std::vector<std::optional<LookaheadReport>> outcomes(horizon_count);
  for (std::size_t k = 1; k <= horizon_count; ++k) {
    auto [forward_ic, shifted_ic] = ics[k - 1];
    if (!std::isfinite(forward_ic)) continue;
    bool flagged = std::fabs(forward_ic) >= threshold &&
                   (!std::isfinite(shifted_ic) || std::fabs(shifted_ic) < 0.5 * std::fabs(forward_ic));
    outcomes[k - 1] = LookaheadReport{"", forward_ic, shifted_ic, static_cast<std::int64_t>(k), flagged};
  }
  // The choice depends on the order of the horizons, so it is made after them.
  std::optional<LookaheadReport> best;
  for (const auto& outcome : outcomes)
    if (outcome) keep_best(best, *outcome);
  return report_of(std::move(best));
}

}  // namespace qv::lookahead
