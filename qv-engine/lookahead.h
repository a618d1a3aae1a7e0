// A cheap screen for strategies that peek ahead: weights that correlate with
// the return that follows them, and stop correlating once moved back in time.
// It reads the weights alone; it proves nothing either way.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-engine/bar_blocks.h"
#include "qv-sys/parallel.h"

namespace qv::lookahead {

struct LookaheadReport {
  std::string message;
  double forward_ic = NAN;
  double shifted_ic = NAN;
  std::int64_t horizon = 0;
  bool flagged = false;
};

// The pairs of one pooled correlation, gathered in visiting order: bars t,
// then symbols s, keeping a pair when both its values are finite.
struct Pairs {
  std::vector<double> x, y;  // the first `count` are the kept pairs
  std::size_t count = 0;
};

// Pearson correlation of the kept pairs, clamped to -1..1; NaN for fewer than
// 10 pairs or a constant side. Long sums are split over up to `workers` threads.
double corr_of(const Pairs& pairs, std::size_t workers = 1);

// The two pools of one horizon k, filled in one sweep: `forward` pairs
// (signal(t, s), ret(t, s)) and `shifted` pairs (signal(t - k, s), ret(t, s)).
struct HorizonPools {
  Pairs forward, shifted;
  std::vector<double> signal_block, return_block;

  template <class Signal, class Return>
  void fill(std::size_t bars, std::size_t symbols, std::size_t k, const Signal& signal, const Return& ret) {
    // Room for every pair, made once for all horizons.
    for (Pairs* p : {&forward, &shifted})
      if (p->x.size() < bars * symbols) {
        p->x.resize(bars * symbols);
        p->y.resize(bars * symbols);
      }
    double *fx = forward.x.data(), *fy = forward.y.data(), *sx = shifted.x.data(), *sy = shifted.y.data();
    std::size_t nf = 0, ns = 0;
    // The values are read a block of bars at a time along each symbol, then
    // visited in the pooled order.
    std::size_t block = bar_blocks::block_bars(symbols);
    for (std::size_t t0 = 0; t0 < bars; t0 += block) {
      std::size_t n = std::min(block, bars - t0);
      // One read of the signals serves both pools: bars t0 - k .. t0 + n,
      // with NaN before the first bar.
      std::size_t lead = std::min(k, t0);
      std::size_t missing = k - lead;
      bar_blocks::gather(t0 - lead, n + lead, symbols, [&](std::size_t s, std::size_t t) { return signal(t, s); },
                         signal_block);
      bar_blocks::gather(t0, n, symbols, [&](std::size_t s, std::size_t t) { return ret(t, s); }, return_block);
      const double* xs = signal_block.data() + lead * symbols;
      const double* ys = return_block.data();
      for (std::size_t i = 0; i < n * symbols; ++i) {
        bool y_ok = std::isfinite(ys[i]);
        fx[nf] = xs[i];
        fy[nf] = ys[i];
        nf += y_ok && std::isfinite(xs[i]);
        // The signal k bars back; none for the first k bars.
        double back = i >= missing * symbols ? xs[i - k * symbols] : double(NAN);
        sx[ns] = back;
        sy[ns] = ys[i];
        ns += y_ok && std::isfinite(back);
      }
    }
    forward.count = nf;
    shifted.count = ns;
  }
};

// Each horizon in flight holds pools of about 4 x cells doubles: together
// they stay within those of one horizon at the 50,000,000-cell cap, so the
// cap bounds the peak memory whatever the horizons.
inline constexpr std::size_t kPoolCellBudget = 50'000'000;
inline std::size_t horizons_in_flight(std::size_t cells, std::size_t horizons) {
  std::size_t fit = kPoolCellBudget / std::max<std::size_t>(cells, 1);
  return std::clamp<std::size_t>(std::min(fit, horizons), 1, sys::parallel_workers());
}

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
  std::size_t in_flight = horizons_in_flight(bars * m, horizon_count);
  std::size_t sum_workers = std::max<std::size_t>(1, sys::parallel_workers() / in_flight);
  // One set of pools per worker; each horizon's outcome has its own slot.
  std::vector<HorizonPools> pools(in_flight);
  std::vector<std::optional<LookaheadReport>> outcomes(horizon_count);
  sys::parallel_for_workers(horizon_count, in_flight, [&](std::size_t i, std::size_t worker) {
    std::size_t step = i + 1;
    auto forward_return = [&](std::size_t t, std::size_t s) {
      const auto& prices = close[s];
      if (t + step >= bars || t + step >= prices.size()) return double(NAN);
      return prices[t + step] / prices[t] - 1;
    };
    HorizonPools& mine = pools[worker];
    mine.fill(bars, m, step, signal, forward_return);
    double forward_ic = corr_of(mine.forward, sum_workers);
    if (!std::isfinite(forward_ic)) return;
    double shifted_ic = corr_of(mine.shifted, sum_workers);
    bool flagged = std::fabs(forward_ic) >= threshold &&
                   (!std::isfinite(shifted_ic) || std::fabs(shifted_ic) < 0.5 * std::fabs(forward_ic));
    outcomes[i] = LookaheadReport{"", forward_ic, shifted_ic, static_cast<std::int64_t>(step), flagged};
  });
  // The choice depends on the order of the horizons, so it is made after them.
  std::optional<LookaheadReport> best;
  for (const auto& outcome : outcomes)
    if (outcome) keep_best(best, *outcome);
  return report_of(std::move(best));
}

}  // namespace qv::lookahead
