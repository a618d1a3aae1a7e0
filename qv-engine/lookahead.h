// A cheap screen for strategies that peek ahead: weights that correlate with
// the return that follows them, and stop correlating once moved back in time.
// It reads the weights alone; it proves nothing either way.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-engine/bar_blocks.h"
#include "qv-engine/bar_rows.h"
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

// Two doubles at a time, in SSE2 registers; each lane computes as the scalar
// expression does, so the values are the same to the bit.
using Lanes = double __attribute__((vector_size(16)));
inline Lanes load_lanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ys[i] = cs[i + ks] / cs[i] - 1 for i < cells.
inline void forward_returns(const double* cs, std::size_t ks, std::size_t cells, double* ys) {
  std::size_t i = 0;
  for (; i + 2 <= cells; i += 2) {
    Lanes y = load_lanes(cs + i + ks) / load_lanes(cs + i) - 1.0;
    std::memcpy(ys + i, &y, sizeof y);
  }
  for (; i < cells; ++i) ys[i] = cs[i + ks] / cs[i] - 1;
}

// The returns close(t + k, s) / close(t, s) - 1 of horizons k = 1 .. last
// over one panel's closes, bar-major per horizon, worked out once for the screens of many weights
// over the same closes (the sets of a grid) and then only read.
struct HorizonReturns {
  // Cells at most (64 MB), so memory stays bounded.
  static constexpr std::size_t kCells = std::size_t{1} << 23;

  std::size_t last = 0, bars = 0, symbols = 0;
  std::vector<double> values;  // horizon k, bar t at ((k - 1) x bars + t) x symbols; t + k < bars

  // None when the returns would pass kCells.
  static std::shared_ptr<const HorizonReturns> of(const BarRows& close, std::size_t last);
  // The returns of horizon k from bar t on.
  const double* at(std::size_t k, std::size_t t) const { return values.data() + ((k - 1) * bars + t) * symbols; }
  bool covers(const BarRows& close, std::size_t horizons) const {
    return horizons <= last && close.bars() == bars && close.symbols() == symbols;
  }
};

// Horizons 1 .. last swept together over a range of bars in the pooled order
// (bars t, then symbols s), a block of bars at a time, so that one read of
// the signals and closes serves them all. Horizon k has two pools: `forward`
// pairs (signal(t, s), ret(t, s)) and `shifted` pairs (signal(t - k, s),
// ret(t, s)), with ret(t, s) = close(t + k, s) / close(t, s) - 1; a pair is
// kept when both its values are finite. The pools are never stored: each
// pass sweeps again.
struct HorizonSweep {
  const BarRows& signal;
  const BarRows& close;
  std::size_t last;
  const HorizonReturns* shared;  // the closes' returns when worked out already, or null
  std::vector<double> signal_block, close_block, returns, fx, fy, sx, sy;

  HorizonSweep(const BarRows& signal, const BarRows& close, std::size_t last, const HorizonReturns* shared = nullptr)
      : signal(signal), close(close), last(last), shared(shared && shared->covers(close, last) ? shared : nullptr) {}

  struct KeptPairs {
    const double *fx, *fy;
    std::size_t forward;
    const double *sx, *sy;
    std::size_t shifted;
  };

  // The kept pairs of bars t0 .. t1 - 1 in pool 2 (k - 1) (forward) and
  // 2 (k - 1) + 1 (shifted).
  std::vector<std::size_t> counts(std::size_t t0, std::size_t t1) {
    std::vector<std::size_t> out(2 * last);
    std::size_t symbols = close.symbols();
    blocks(t0, t1, [&](const Block& block) {
      const double* xs = block.xs;
      for (std::size_t k = 1; k <= last; ++k) {
        std::size_t cells = block.returned_cells(k), first_back = block.first_back(k), ks = k * symbols;
        std::size_t nf = 0, ns = 0;
        if (block.kept_whole) {
          nf = cells;
          ns = cells - first_back;
        } else {
          const double* ys = returns_of(block, k, cells);
          for (std::size_t i = 0; i < cells; ++i) {
            bool y_ok = std::isfinite(ys[i]);
            nf += y_ok && std::isfinite(xs[i]);
            ns += y_ok && i >= first_back && std::isfinite(xs[i - ks]);
          }
        }
        out[2 * (k - 1)] += nf;
        out[2 * (k - 1) + 1] += ns;
      }
    });
    return out;
  }

  // visit(k, const KeptPairs&) for every block of bars t0 .. t1 - 1, in
  // order, and every horizon.
  template <class Visit>
  void run(std::size_t t0, std::size_t t1, const Visit& visit) {
    std::size_t symbols = close.symbols();
    for (std::vector<double>* v : {&fx, &fy, &sx, &sy}) v->resize(bar_blocks::block_bars(symbols) * symbols);
    blocks(t0, t1, [&](const Block& block) {
      const double* xs = block.xs;
      for (std::size_t k = 1; k <= last; ++k) {
        std::size_t cells = block.returned_cells(k), first_back = block.first_back(k), ks = k * symbols;
        const double* ys = returns_of(block, k, cells);
        // Every pair kept: the pools are the block's own rows, read in place.
        // A block kept whole has no return to check.
        if (block.finite && (block.kept_whole || all_finite(ys, cells))) {
          std::size_t shifted = cells - first_back;
          const double* back = shifted ? xs + (std::ptrdiff_t(first_back) - std::ptrdiff_t(ks)) : xs;
          visit(k, KeptPairs{xs, ys, cells, back, ys + first_back, shifted});
          continue;
        }
        double *pfx = fx.data(), *pfy = fy.data(), *psx = sx.data(), *psy = sy.data();
        std::size_t nf = 0, ns = 0;
        for (std::size_t i = 0; i < cells; ++i) {
          double y = ys[i];
          bool y_ok = std::isfinite(y);
          pfx[nf] = xs[i];
          pfy[nf] = y;
          nf += y_ok && std::isfinite(xs[i]);
          double back = i >= first_back ? xs[i - ks] : double(NAN);
          psx[ns] = back;
          psy[ns] = y;
          ns += y_ok && std::isfinite(back);
        }
        visit(k, KeptPairs{pfx, pfy, nf, psx, psy, ns});
      }
    });
  }

 private:
  using Mask = decltype(Lanes{} == Lanes{});  // all bits set where a comparison holds

  // Whether no value is NaN or infinite: such a value times 0 is NaN, any
  // other ±0.
  static bool all_finite(const double* v, std::size_t n) {
    Mask finite = ~Mask{};
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) finite &= load_lanes(v + i) * 0.0 == 0.0;
    bool out = finite[0] && finite[1];
    for (; i < n; ++i) out = out && std::isfinite(v[i]);
    return out;
  }

  // Whether no value is NaN or infinite, and whether none is below 1 in
  // size (or NaN), from one read of the values.
  static std::array<bool, 2> finite_and_large(const double* v, std::size_t n) {
    Mask finite = ~Mask{}, large = ~Mask{};
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      Lanes x = load_lanes(v + i);
      finite &= x * 0.0 == 0.0;
      large &= (x >= 1.0) | (x <= -1.0);
    }
    bool all_finite = finite[0] && finite[1], all_large = large[0] && large[1];
    for (; i < n; ++i) {
      all_finite = all_finite && std::isfinite(v[i]);
      all_large = all_large && std::fabs(v[i]) >= 1;
    }
    return {all_finite, all_large};
  }

  // Bars b0 .. b0 + n - 1 of the sweep: xs[i] is the signal of cell i and
  // reads back `lead` bars before the block, cs the closes of its cells and
  // of `ahead` bars after it.
  struct Block {
    std::size_t b0, n, symbols, bars;
    const double *xs, *cs;
    bool finite;      // no signal or close read is NaN or infinite
    bool kept_whole;  // ... and no close is below 1 in size, so no return overflows: every pair is kept

    // Cells whose bar k ahead exists; the rest have no return, so no pair.
    std::size_t returned_cells(std::size_t k) const { return std::min(n, bars - b0 > k ? bars - b0 - k : 0) * symbols; }
    // The first cell with a signal k bars back.
    std::size_t first_back(std::size_t k) const { return std::min(returned_cells(k), (k - std::min(k, b0)) * symbols); }
  };

  // The returns of the block's first `cells` cells at horizon k: the shared
  // ones in place, or worked out in the sweep's buffer.
  const double* returns_of(const Block& block, std::size_t k, std::size_t cells) {
    if (shared) return shared->at(k, block.b0);
    returns.resize(std::max(returns.size(), cells));
    forward_returns(block.cs, k * block.symbols, cells, returns.data());
    return returns.data();
  }

  template <class Fn>
  void blocks(std::size_t t0, std::size_t t1, const Fn& fn) {
    std::size_t bars = close.bars(), symbols = close.symbols();
    std::size_t block = bar_blocks::block_bars(symbols);
    for (std::size_t b0 = t0; b0 < t1; b0 += block) {
      std::size_t n = std::min(block, t1 - b0);
      std::size_t lead = std::min(last, b0);
      std::size_t ahead = std::min(last, bars - b0 - n);
      const double* xs = signal.rows(b0 - lead, n + lead, signal_block);
      const double* cs = close.rows(b0, n + ahead, close_block);
      std::size_t q = (b0 - t0) / block;
      if (q == block_kinds.size()) {
        bool finite = all_finite(xs, (n + lead) * symbols), large = false;
        if (finite) {
          auto [closes_finite, closes_large] = finite_and_large(cs, (n + ahead) * symbols);
          finite = closes_finite;
          large = closes_finite && closes_large;
        }
        block_kinds.push_back(std::uint8_t(finite) | std::uint8_t(finite && large) << 1);
      }
      fn(Block{b0, n, symbols, bars, xs + lead * symbols, cs, (block_kinds[q] & 1) != 0, (block_kinds[q] & 2) != 0});
    }
  }

  // What the first pass over this sweep's blocks found of each (finite,
  // kept whole), for the passes after it over the same bars.
  std::vector<std::uint8_t> block_kinds;
};

// A pool's kept pairs as its sums read them: one at a time, or two at a
// time, each lane worked out as the one-at-a-time expression, so the values
// are the same to the bit.
struct KeptValues {
  const double *x, *y;
  std::array<double, 2> operator()(std::size_t i) const { return {x[i], y[i]}; }
  std::array<Lanes, 2> two(std::size_t i) const { return {load_lanes(x + i), load_lanes(y + i)}; }
};

// The pairs' squared and crossed deviations from their means.
struct KeptDeviations {
  const double *x, *y;
  std::array<double, 2> mean;
  std::array<double, 3> operator()(std::size_t i) const {
    double dx = x[i] - mean[0], dy = y[i] - mean[1];
    return {dx * dx, dy * dy, dx * dy};
  }
  std::array<Lanes, 3> two(std::size_t i) const {
    Lanes dx = load_lanes(x + i) - mean[0], dy = load_lanes(y + i) - mean[1];
    return {dx * dx, dy * dy, dx * dy};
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
    for (std::size_t p = 0; p < starts[j].size(); ++p)
      out[j].emplace_back(starts.back()[p], starts[j][p], starts[j + 1][p]);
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
// The signals and closes have the same bars and symbols.
inline std::vector<std::array<double, 2>> pooled_ics(const BarRows& signal, const BarRows& close, std::size_t last,
                                                     std::size_t ranges, const HorizonReturns* shared = nullptr) {
  using KeptPairs = HorizonSweep::KeptPairs;
  std::size_t bars = close.bars();
  ranges = std::max<std::size_t>(1, std::min(ranges, bars));
  auto cut = [&](std::size_t j) { return j * bars / ranges; };
  std::vector<HorizonSweep> sweeps(ranges, HorizonSweep(signal, close, last, shared));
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
      sums[j][2 * (k - 1)].push(kept.forward, KeptValues{kept.fx, kept.fy});
      sums[j][2 * (k - 1) + 1].push(kept.shifted, KeptValues{kept.sx, kept.sy});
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
      std::size_t p = 2 * (k - 1);
      moments[j][p].push(kept.forward, KeptDeviations{kept.fx, kept.fy, means[p]});
      moments[j][p + 1].push(kept.shifted, KeptDeviations{kept.sx, kept.sy, means[p + 1]});
    });
  });
  std::vector<std::array<double, 2>> ics;
  for (std::size_t k = 1; k <= last; ++k) {
    std::size_t p = 2 * (k - 1);
    ics.push_back({corr_from(totals[p], pool_sum(moments, p)), corr_from(totals[p + 1], pool_sum(moments, p + 1))});
  }
  return ics;
}

// The same from signal(t, s) and one close column per symbol (NaN past a
// short column's end), over `bars` bars and `symbols` symbols.
template <class Signal>
std::vector<std::array<double, 2>> pooled_ics(const Signal& signal, const std::vector<std::vector<double>>& close,
                                              std::size_t bars, std::size_t symbols, std::size_t last,
                                              std::size_t ranges) {
  auto signals = BarRows::laid_out(bars, symbols, [&](std::size_t s, std::size_t t) { return signal(t, s); });
  auto closes = BarRows::laid_out(bars, symbols, [&](std::size_t s, std::size_t t) {
    return t < close[s].size() ? close[s][t] : double(NAN);
  });
  return pooled_ics(signals, closes, last, ranges);
}

// Cells per range of bars in the screen's sweeps, so that threads pay off.
inline constexpr std::size_t kBarsPerRange = 1 << 17;

// How many horizons the screen sweeps: `horizons` 0 or absent: max(2 x lag, 5).
std::size_t horizon_count(std::int64_t lag, std::optional<std::int64_t> horizons);

// The screen over bar-major signals and closes of the same bars and
// symbols; `shared`, when given, the closes' returns.
LookaheadReport lookahead_check(const BarRows& signal, const BarRows& close, std::int64_t lag,
                                std::optional<std::int64_t> horizons, double threshold,
                                const HorizonReturns* shared = nullptr);

// signal(t, s) gives the weight of symbol s at bar t (NaN for none); close
// holds one column per symbol, the first one's length the bars.
template <class Signal>
LookaheadReport lookahead_check(Signal signal, std::size_t signal_columns, const std::vector<std::vector<double>>& close,
                                std::int64_t lag, std::optional<std::int64_t> horizons, double threshold) {
  std::size_t m = std::min(signal_columns, close.size());
  std::size_t bars = close.empty() ? 0 : close[0].size();
  auto signals = BarRows::laid_out(bars, m, [&](std::size_t s, std::size_t t) { return signal(t, s); });
  auto closes = BarRows::laid_out(bars, m, [&](std::size_t s, std::size_t t) {
    return t < close[s].size() ? close[s][t] : double(NAN);
  });
  return lookahead_check(signals, closes, lag, horizons, threshold);
}

// Keeps the first horizon; later a flagged one replaces an unflagged best,
// and one of the same class replaces it only with a strictly larger |IC|.
void keep_best(std::optional<LookaheadReport>& best, const LookaheadReport& here);
// The outcome's text, from the chosen horizon (none when no forward IC was finite).
LookaheadReport report_of(std::optional<LookaheadReport> best);

}  // namespace qv::lookahead
