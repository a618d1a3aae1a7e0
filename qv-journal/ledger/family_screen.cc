#include "qv-journal/ledger/family_screen.h"

#include <algorithm>
#include <cmath>

#include "qv-journal/ledger/series_lineup.h"
#include "qv-journal/ledger/value_groups.h"

namespace qv::data_identity::screen {

// Why a pair can be passed over.
//
// compare() calls the pair the same data when one of its Spearman
// correlations reaches 0.9 in magnitude: of the differences x and y of both
// paths over the common grid, as they are and shifted by one value either
// way. Take one of them: n differences per side, K the positions where both
// are finite, k = |K|. spearman gives nothing unless 0.9 n <= k and k >= 3;
// otherwise it is the Pearson correlation of the ranks of x and of y among
// the values at K.
//
// Let F be the finite positions of x's reference window, which holds this
// window, and R(i) the average rank of x(i) among x at F. Among K alone the
// rank of x(i) is R(i) - delta(i), where delta(i) counts the values of
// F \ K below x(i) and half those equal to it, so 0 <= delta <= d = |F| - k.
// Centring both by their means, (k + 1) / 2 and (|F| + 1) / 2, gives
//   rank among K - (k + 1) / 2 = A(i) + e(i),  A = R - (|F| + 1) / 2,  |e| <= d / 2.
// Then, for the centred ranks a = A_x + e_x and b = A_y + e_y over K,
//   |sum a b| <= |sum A_x A_y| + d_y / 2 sum |A_x| + d_x / 2 sum |A_y| + k d_x d_y / 4,
// and sum A_x A_y over K is the plain sum over the window with A set to 0
// where a value is missing. The sums of squares are bounded from below by
// the tie formula: average ranks of k values whose runs of equal values
// have lengths t hold (k^3 - k) / 12 - sum (t^3 - t) / 12 squared deviation,
// and runs among K are no longer than among F. Finally, with the window cut
// after its first p values,
//   |sum A_x A_y| <= |sum of the first p| + sqrt(rest of sum A_x^2) sqrt(rest of sum A_y^2)
// (Cauchy-Schwarz on the rest, bounded by the reference window's total
// less the first p). k is not counted: k_lo = n - missing x - missing y and
// k_hi = n - max(missing x, missing y) bracket it, the existence test
// gives k >= ceil(0.9 n), and each term takes the side of the bracket that
// makes it larger. Different data meets the threshold nowhere near, so the
// first tenth or so of the window settles it.
//
// Everything here is stored doubled (so ranks are integers). The bound is
// compared with 0.9 less a margin of 1e-6: the rounding of both this bound
// and spearman's own sums is below k times the unit roundoff relative to the
// product of the norms, in whatever order the sums are added (eight partial
// sums here), far below the margin for any length a dataset can have, so a
// pair passed over is one whose spearman would come out below 0.9.

namespace {

constexpr double kMargin = 1e-6;
constexpr std::size_t kChunk = 64;
constexpr std::size_t kLanes = 8;

// What one window pair's bound needs before a value is read: whether it
// holds already (spearman can give nothing), cannot hold, or holds once
// |dot| + rest + shift < limit.
struct Bound {
  enum class State : std::uint8_t { below, open, unbounded } state;
  double shift = 0, limit = 0;
};

// The bound of windows of n values that miss mx of x's and my of y's.
[[gnu::always_inline]] inline Bound bound_missing(const Ranks& x, std::size_t mx, const Ranks& y, std::size_t my,
                                                  std::size_t n) {
  using State = Bound::State;
  if (n < 3) return {State::below};
  const std::size_t k_hi = n - std::max(mx, my);
  const std::size_t k_lo = n > mx + my ? n - mx - my : 0;
  const double need = 0.9 * static_cast<double>(n);
  if (need > static_cast<double>(k_hi) || k_hi < 3) return {State::below};
  const std::size_t k = std::max({k_lo, std::size_t{3}, static_cast<std::size_t>(std::ceil(need))});
  const double dk = static_cast<double>(k);
  // Twice the ranks: squares four times as large, shifts |2e| <= d.
  const double squares = (dk * dk * dk - dk) * (1.0 / 3.0);
  const double var_x = squares - 4.0 * x.ties, var_y = squares - 4.0 * y.ties;
  if (!(var_x > 0) || !(var_y > 0)) return {State::unbounded};
  const double dx = static_cast<double>(x.finite - k), dy = static_cast<double>(y.finite - k);
  const double shift = dy * x.absolute + dx * y.absolute + static_cast<double>(k_hi) * dx * dy;
  const double limit = (kSameRho - kMargin) * std::sqrt(var_x * var_y);
  if (shift >= limit) return {State::unbounded};
  return {State::open, shift, limit};
}

[[gnu::always_inline]] inline Bound bound(const Ranks& x, std::size_t xs, const Ranks& y, std::size_t ys,
                                          std::size_t n) {
  if (n < 3) return {Bound::State::below};
  return bound_missing(x, x.missing_in(xs, n), y, y.missing_in(ys, n), n);
}

// |dot| + rest + shift < limit after the first i of n values, with rest =
// sqrt(rest of x^2 * rest of y^2) and none left at the end.
[[gnu::always_inline]] inline bool settled(const Bound& b, const Ranks& x, const Ranks& y, bool end, double dot,
                                           double xx, double yy) {
  const double room = b.limit - b.shift - std::abs(dot);
  return room > 0 && (end || std::max(0.0, x.squares - xx) * std::max(0.0, y.squares - yy) < room * room);
}

// Unless a window's first values hold most of its squares, the rest bound
// cannot hold before a tenth of them: the first look is taken after the
// chunk that passes it.
std::size_t first_look(std::size_t n) { return (n / 10 / kChunk + 1) * kChunk; }

// True when the correlation of x's window at xs against y's at ys (n values
// each), if spearman gives one at all, is below the threshold.
[[gnu::target_clones("avx2", "default")]] bool below(const Ranks& x, std::size_t xs, const Ranks& y, std::size_t ys,
                                                     std::size_t n) {
  const Bound b = bound(x, xs, y, ys, n);
  if (b.state != Bound::State::open) return b.state == Bound::State::below;
  const std::size_t look = first_look(n);
  const std::int32_t* px = x.twice.data() + xs;
  const std::int32_t* py = y.twice.data() + ys;
  // Eight partial sums of each, which the processor adds side by side.
  double dot[kLanes] = {}, sx[kLanes] = {}, sy[kLanes] = {};
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = std::min(n, i < look ? look : i + kChunk);
    for (; i + kLanes <= end; i += kLanes)
      for (std::size_t l = 0; l < kLanes; ++l) {
        const double a = px[i + l], c = py[i + l];
        dot[l] += a * c;
        sx[l] += a * a;
        sy[l] += c * c;
      }
    for (; i < end; ++i) {
      const double a = px[i], c = py[i];
      dot[0] += a * c;
      sx[0] += a * a;
      sy[0] += c * c;
    }
    double d = 0, xx = 0, yy = 0;
    for (std::size_t l = 0; l < kLanes; ++l) {
      d += dot[l];
      xx += sx[l];
      yy += sy[l];
    }
    if (settled(b, x, y, i == n, d, xx, yy)) return true;
  }
  return false;
}

// below() of the window pair as it is and shifted by one value either way
// (x from xs + 1, y from ys + 1, n - 1 values each), all three true, for
// ranks kept in 16 bits: one pass reads both windows for all three, with
// exact sums (a chunk's products fit 32 bits, their totals 64).
[[gnu::target_clones("avx2", "default")]] bool below_shifted(const Ranks& x, std::size_t xs, const Ranks& y,
                                                             std::size_t ys, std::size_t n) {
  using State = Bound::State;
  if (n < 2) return below(x, xs, y, ys, n);
  // The shifted pairs' bounds depend on the windows only through what
  // they miss: equal counts, one bound.
  const std::size_t mx = x.missing_in(xs + 1, n - 1), my = y.missing_in(ys, n - 1);
  const std::size_t mx2 = x.missing_in(xs, n - 1), my2 = y.missing_in(ys + 1, n - 1);
  const Bound b1 = bound_missing(x, mx, y, my, n - 1);
  const Bound b[3] = {bound(x, xs, y, ys, n), b1, mx2 == mx && my2 == my ? b1 : bound_missing(x, mx2, y, my2, n - 1)};
  bool open[3];
  for (int v = 0; v < 3; ++v) {
    if (b[v].state == State::unbounded) return false;
    open[v] = b[v].state == State::open;
  }
  const std::int16_t* px = x.narrow.data() + xs;
  const std::int16_t* py = y.narrow.data() + ys;
  const std::int64_t x0 = px[0], y0 = py[0];
  // Over the first i values of the unshifted windows: the dot products of
  // the three pairs and the squares of each side.
  std::int64_t d0 = 0, d1 = 0, d2 = 0, xx = 0, yy = 0;
  auto holds = [&](int v, std::size_t i, bool end) __attribute__((always_inline)) {
    const auto xi = static_cast<std::int64_t>(px[i]), yi = static_cast<std::int64_t>(py[i]);
    switch (v) {
      case 0: return settled(b[0], x, y, end, double(d0), double(xx), double(yy));
      case 1: return settled(b[1], x, y, end, double(d1), double(xx - x0 * x0 + xi * xi), double(yy));
      default: return settled(b[2], x, y, end, double(d2), double(xx), double(yy - y0 * y0 + yi * yi));
    }
  };
  const std::size_t look = first_look(n);
  // The shifted pairs hold n - 1 values: the loop covers those, and the
  // unshifted pair's last value comes after it.
  const std::size_t common = n - 1;
  for (std::size_t i = 0; i < common;) {
    const std::size_t end = std::min(common, i + kChunk);
    std::int32_t c0 = 0, c1 = 0, c2 = 0, cx = 0, cy = 0;
    for (; i < end; ++i) {
      const std::int32_t a = px[i], a1 = px[i + 1], c = py[i], c_1 = py[i + 1];
      c0 += a * c;
      c1 += a1 * c;
      c2 += a * c_1;
      cx += a * a;
      cy += c * c;
    }
    d0 += c0;
    d1 += c1;
    d2 += c2;
    xx += cx;
    yy += cy;
    if (i < look && i < common) continue;
    for (int v = 1; v < 3; ++v)
      if (open[v] && holds(v, i, i == common)) open[v] = false;
    if (open[0] && i < common && holds(0, i, false)) open[0] = false;
    if (!open[0] && !open[1] && !open[2]) return true;
    if (i == common && (open[1] || open[2])) return false;
  }
  if (open[1] || open[2]) return false;
  if (!open[0]) return true;
  const std::int64_t a = px[common], c = py[common];
  d0 += a * c;
  xx += a * a;
  yy += c * c;
  return holds(0, n, true);
}

}  // namespace

Ranks rank(std::span<const double> diffs) {
  Ranks r;
  std::vector<double> kept;
  std::vector<std::uint32_t> at;  // each kept value's position
  kept.reserve(diffs.size());
  at.reserve(diffs.size());
  for (std::size_t i = 0; i < diffs.size(); ++i)
    if (std::isfinite(diffs[i])) {
      kept.push_back(diffs[i]);
      at.push_back(static_cast<std::uint32_t>(i));
    }
  r.finite = kept.size();
  r.twice.assign(diffs.size(), 0);
  const bool narrow = r.finite <= kNarrowMost + 1;  // |twice| < finite
  if (r.finite < diffs.size()) {
    r.missing.assign(diffs.size() + 1, 0);
    for (std::size_t i = 0; i < diffs.size(); ++i) r.missing[i + 1] = r.missing[i] + (std::isfinite(diffs[i]) ? 0 : 1);
  }
  // A run of equal values, b to e in value order, shares the average rank
  // (b + e) / 2 + 1, so twice it less count + 1 is b + e + 1 - count; the
  // runs come in value order, the order the ties are added in.
  const std::vector<std::pair<std::uint64_t, std::size_t>> order = value_order(kept);
  const auto count = static_cast<std::int64_t>(r.finite);
  for (std::size_t b = 0; b < order.size();) {
    std::size_t e = b;
    while (e + 1 < order.size() && order[e + 1].first == order[b].first) ++e;
    const auto twice = static_cast<std::int32_t>(static_cast<std::int64_t>(b + e + 1) - count);
    for (std::size_t k = b; k <= e; ++k) r.twice[at[order[k].second]] = twice;
    if (const auto t = static_cast<std::uint32_t>(e - b + 1); t > 1)
      r.ties += (static_cast<double>(t) * t * t - t) / 12.0;
    b = e + 1;
  }
  for (const std::uint32_t i : at) {
    const double v = static_cast<double>(r.twice[i]);
    r.squares += v * v;
    r.absolute += std::abs(v);
  }
  if (narrow) r.narrow.assign(r.twice.begin(), r.twice.end());
  return r;
}

Steps steps_of(std::span<const double> values) {
  Steps s;
  s.one = rank(diffs(values, 1));
  for (std::size_t p = 0; p < 5 && p < values.size(); ++p) s.five[p] = rank(diffs(values.subspan(p), 5));
  return s;
}

bool not_same(const Steps& a, std::size_t a_at, const Steps& b, std::size_t b_at, std::size_t points) {
  if (points == 0) return true;
  for (int step = 0; step < 2; ++step) {
    const std::size_t n = step == 0 ? points - 1 : (points - 1) / 5;
    if (n < kMinDiffs) continue;
    const Ranks& x = step == 0 ? a.one : a.five[a_at % 5];
    const Ranks& y = step == 0 ? b.one : b.five[b_at % 5];
    const std::size_t xs = step == 0 ? a_at : a_at / 5, ys = step == 0 ? b_at : b_at / 5;
    if (!x.narrow.empty() && !y.narrow.empty()) {
      if (!below_shifted(x, xs, y, ys, n)) return false;
    } else if (!below(x, xs, y, ys, n) || !below(x, xs + 1, y, ys, n - 1) || !below(x, xs, y, ys + 1, n - 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace qv::data_identity::screen
