/*
 * Supplies the arithmetic of a strategy: indicator series, comparisons, rebalance calendar, weight
 * combination and the bar-by-bar rule position. NaN is the shared mark for "no value": indicators
 * hold it during warm-up, at returns it before the first bar, comparisons answer false to it, and
 * filter and volatility weighting pass over children that have it. Weight vectors use all zeros in
 * a similar way, to mark an empty child whose share goes to the others. Nothing is kept between
 * calls, so results depend on the arguments alone.
 */
#include "qv-strategy/runtime/runtime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::runtime {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using I = std::int64_t;

// Signed, so that index arithmetic such as t - w + 1 can go below zero without wrapping.
I len(const Series& x) { return static_cast<I>(x.size()); }

// Seeds with the plain mean of the first w values from start, then smooths recursively. With w = 3
// and x = 1, 2, 3, 4 the seed at index 2 is 2, the factor is 0.5, and index 3 gives 3. start must
// skip leading NaNs, because one inside the seed would carry into every later value.
Series ema_from(const Series& x, I w, I start) {
  I n = len(x);
  Series out(n, kNaN);
  I seed = start + w - 1;
  if (seed >= n) return out;
  double s = 0.0;
  for (I i = start; i <= seed; ++i) s += x[i];
  double e = s / static_cast<double>(w);
  out[seed] = e;
  double a = 2.0 / static_cast<double>(w + 1);
  for (I t = seed + 1; t < n; ++t) {
    e = a * x[t] + (1.0 - a) * e;
    out[t] = e;
  }
  return out;
}

// Same seeding as ema_from, but each new value counts for 1/w: with w = 3, a mean of 2 followed by
// 5 gives (2 * 2 + 5) / 3 = 3.
Series rma_from(const Series& x, I w, I start) {
  I n = len(x);
  Series out(n, kNaN);
  I seed = start + w - 1;
  if (seed >= n) return out;
  double s = 0.0;
  for (I i = start; i <= seed; ++i) s += x[i];
  double e = s / static_cast<double>(w);
  out[seed] = e;
  for (I t = seed + 1; t < n; ++t) {
    e = (e * static_cast<double>(w - 1) + x[t]) / static_cast<double>(w);
    out[t] = e;
  }
  return out;
}

struct MeanSd {
  double mean, sd;
};

// Both bounds are inclusive and the divisor is the full count, so 1 and 3 give mean 2 and
// deviation 1. hi must not be below lo.
MeanSd mean_sd(const Series& x, I lo, I hi) {
  double k = static_cast<double>(hi - lo + 1);
  double s = 0.0;
  for (I i = lo; i <= hi; ++i) s += x[i];
  double m = s / k;
  double q = 0.0;
  for (I i = lo; i <= hi; ++i) {
    double d = x[i] - m;
    q += d * d;
  }
  return {m, std::sqrt(q / k)};
}

// Entry 0 stays NaN for want of a previous close, so windows over returns have to start at index
// 1.
Series returns(const Series& c) {
  Series r(c.size(), kNaN);
  for (I i = 1; i < len(c); ++i) r[i] = div(c[i], c[i - 1]) - 1.0;
  return r;
}

// Entries before first stay NaN, and a series too short to reach it is NaN throughout. first must
// not be negative, so callers passing w - 1 need w of at least 1.
template <typename F>
Series windowed(const Series& x, I first, F value) {
  Series out(x.size(), kNaN);
  for (I t = first; t < len(x); ++t) out[t] = value(t);
  return out;
}

}  // namespace

bool fin(double x) { return std::isfinite(x); }

// A zero divisor gives NaN rather than infinity, so the result counts as missing further on.
double div(double a, double b) { return b == 0.0 ? kNaN : a / b; }

// Returns the index of the first close that is not finite and positive, or -1 if there is none.
I bad_close(const Series& closes) {
  for (I i = 0; i < len(closes); ++i)
    if (!(fin(closes[i]) && closes[i] > 0.0)) return i;
  return -1;
}

// Only reads before the start turn into NaN; the caller must keep t - offset below the series
// length.
double at(const Series& s, I t, I offset) {
  I i = t - offset;
  return i < 0 ? kNaN : s[i];
}

Series ind_price(const Series& c) { return c; }

// The sum is redone for each bar, so rounding error and NaNs do not linger once they leave the
// window.
Series ind_sma(const Series& x, I w) {
  return windowed(x, w - 1, [&](I t) {
    double s = 0.0;
    for (I i = t - w + 1; i <= t; ++i) s += x[i];
    return s / static_cast<double>(w);
  });
}

Series ind_ema(const Series& x, I w) { return ema_from(x, w, 0); }

Series ind_rsi(const Series& c, I w) {
  I n = len(c);
  // w price changes need w + 1 closes.
  if (n <= w) return Series(n, kNaN);
  Series gains(n, 0.0), losses(n, 0.0);
  for (I i = 1; i < n; ++i) {
    double d = c[i] - c[i - 1];
    if (d > 0) gains[i] = d;
    else if (d < 0) losses[i] = -d;
  }
  // Starting at 1 leaves out index 0, which has no change, and puts the first average at index w.
  Series ag = rma_from(gains, w, 1), al = rma_from(losses, w, 1);
  return windowed(c, w, [&](I t) {
    // With no average loss the ratio can't be formed: the result is 100 if there were gains and 50
    // if prices were flat. Otherwise an average gain of 3 against a loss of 1 gives 100 - 100 / 4
    // = 75.
    if (al[t] == 0.0) return ag[t] > 0.0 ? 100.0 : 50.0;
    return 100.0 - 100.0 / (1.0 + ag[t] / al[t]);
  });
}

// Values start where the slow average does. fast must not exceed slow, or the first entries would
// be NaN and spoil the signal line seeded from them.
Series ind_macd(const Series& c, I fast, I slow) {
  Series f = ema_from(c, fast, 0), s = ema_from(c, slow, 0);
  return windowed(c, slow - 1, [&](I t) { return f[t] - s[t]; });
}

Series ind_macd_signal(const Series& c, I fast, I slow, I signal) {
  // The line is NaN before slow - 1, so the seed starts there. With slow 26 and signal 9 the first
  // value is at index 33.
  return ema_from(ind_macd(c, fast, slow), signal, slow - 1);
}

Series ind_macd_hist(const Series& c, I fast, I slow, I signal) {
  Series line = ind_macd(c, fast, slow);
  Series sig = ema_from(line, signal, slow - 1);
  Series out(c.size(), kNaN);
  for (I t = 0; t < len(c); ++t)
    if (fin(sig[t])) out[t] = line[t] - sig[t];
  return out;
}

Series ind_std_price(const Series& c, I w) {
  return windowed(c, w - 1, [&](I t) { return mean_sd(c, t - w + 1, t).sd; });
}

// A window with no spread scores 0 instead of dividing by zero.
Series ind_bbz(const Series& c, I w) {
  return windowed(c, w - 1, [&](I t) {
    MeanSd ms = mean_sd(c, t - w + 1, t);
    return ms.sd > 0.0 ? (c[t] - ms.mean) / ms.sd : 0.0;
  });
}

// The first value is at index w, where the window covers returns 1 to w and avoids the NaN at 0.
Series ind_std_return(const Series& c, I w) {
  Series r = returns(c);
  return windowed(c, w, [&](I t) { return mean_sd(r, t - w + 1, t).sd; });
}

Series ind_ma_returns(const Series& c, I w) {
  Series r = returns(c);
  return windowed(c, w, [&](I t) { return mean_sd(r, t - w + 1, t).mean; });
}

Series ind_cum_return(const Series& c, I w) {
  return windowed(c, w, [&](I t) { return div(c[t], c[t - w]) - 1.0; });
}

// The peak only runs forward from the window's start, so a fall counts only after its high. Closes
// 100, 120, 90, 110 give 1 - 90 / 120 = 0.25, a positive fraction.
Series ind_max_drawdown(const Series& c, I w) {
  return windowed(c, w - 1, [&](I t) {
    double peak = c[t - w + 1];
    double dd = 0.0;
    for (I i = t - w + 1; i <= t; ++i) {
      if (c[i] > peak) peak = c[i];
      double v = 1.0 - div(c[i], peak);
      if (v > dd) dd = v;
    }
    return dd;
  });
}

// The window includes bar t, so a value can't exceed its own highest on the same bar; a breakout
// test needs an offset.
Series ind_highest(const Series& x, I w) {
  return windowed(x, w - 1, [&](I t) {
    double h = x[t - w + 1];
    for (I i = t - w + 1; i <= t; ++i)
      if (x[i] > h) h = x[i];
    return h;
  });
}

Series ind_lowest(const Series& x, I w) {
  return windowed(x, w - 1, [&](I t) {
    double l = x[t - w + 1];
    for (I i = t - w + 1; i <= t; ++i)
      if (x[i] < l) l = x[i];
    return l;
  });
}

Series ind_atr(const Series& h, const Series& l, const Series& c, I w) {
  I n = len(c);
  if (n == 0) return {};
  Series tr(n, 0.0);
  // The first bar has no previous close, so its range is just high minus low. Later bars also
  // count gaps: high 12, low 11 and previous close 9 give 3.
  tr[0] = h[0] - l[0];
  for (I i = 1; i < n; ++i) {
    double v = h[i] - l[i];
    double a = std::fabs(h[i] - c[i - 1]);
    if (a > v) v = a;
    double b = std::fabs(l[i] - c[i - 1]);
    if (b > v) v = b;
    tr[i] = v;
  }
  return rma_from(tr, w, 0);
}

// kind must be one of these names: any other gives an empty series, which has no entry for at to
// read.
Series compute_indicator(std::string_view kind, I window, I fast, I slow, I signal, const Series& h, const Series& l,
                         const Series& c) {
  if (kind == "price") return ind_price(c);
  if (kind == "sma") return ind_sma(c, window);
  if (kind == "ema") return ind_ema(c, window);
  if (kind == "rsi") return ind_rsi(c, window);
  if (kind == "macd") return ind_macd(c, fast, slow);
  if (kind == "macd_signal") return ind_macd_signal(c, fast, slow, signal);
  if (kind == "macd_hist") return ind_macd_hist(c, fast, slow, signal);
  if (kind == "bbz") return ind_bbz(c, window);
  if (kind == "atr") return ind_atr(h, l, c, window);
  if (kind == "std_price") return ind_std_price(c, window);
  if (kind == "std_return") return ind_std_return(c, window);
  if (kind == "ma_returns") return ind_ma_returns(c, window);
  if (kind == "cum_return") return ind_cum_return(c, window);
  if (kind == "max_drawdown") return ind_max_drawdown(c, window);
  if (kind == "highest") return ind_highest(c, window);
  if (kind == "lowest") return ind_lowest(c, window);
  return {};
}

bool cmp_op(std::string_view op, double a, double b) {
  // Makes every operator false on a missing value, "!=" included.
  if (!(fin(a) && fin(b))) return false;
  if (op == ">") return a > b;
  if (op == "<") return a < b;
  if (op == ">=") return a >= b;
  if (op == "<=") return a <= b;
  // Equality allows an absolute difference below 1e-9, whereas the ordering operators compare
  // exactly.
  if (op == "==") return std::fabs(a - b) < 1e-9;
  if (op == "!=") return !(std::fabs(a - b) < 1e-9);
  return false;
}

// Strict now but not before, so leaving a tie counts: 100 against 100, then 101 against 100, is a
// crossing. Staying above does not fire again.
bool crosses_above(double a, double b, double pa, double pb) {
  return fin(a) && fin(b) && fin(pa) && fin(pb) && a > b && pa <= pb;
}

bool crosses_below(double a, double b, double pa, double pb) {
  return fin(a) && fin(b) && fin(pa) && fin(pb) && a < b && pa >= pb;
}

// C++ division truncates toward zero; this rounds down, so -1 over 7 gives -1, which keeps periods
// even for dates before 1970.
I floor_div(I a, I b) {
  I q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Counts days from 1970-01-01, which gives 0. Years are taken to begin in March, so the leap day
// falls at the end and month lengths follow one formula: mp = 1 (April) gives 155 / 5 = 31 days
// before it.
I days_from_civil(I y, I m, I d) {
  if (m <= 2) y -= 1;
  I era = floor_div(y, 400);
  I yoe = y - era * 400;
  I mp = m > 2 ? m - 3 : m + 9;
  I doy = floor_div(153 * mp + 2, 5) + d - 1;
  I doe = yoe * 365 + floor_div(yoe, 4) - floor_div(yoe, 100) + doy;
  return era * 146097 + doe - 719468;
}

I period_key(std::string_view mode, I y, I m, I d) {
  if (mode == "monthly") return y * 12 + (m - 1);
  // Day 0 was a Thursday, so adding 3 makes weeks change on Monday: day 3 gives 6 / 7 = 0 and day
  // 4 gives 7 / 7 = 1.
  if (mode == "weekly") return floor_div(days_from_civil(y, m, d) + 3, 7);
  return 0;
}

// The first bar always rebalances so that a target exists from the start. Calendar modes fire on
// the first bar present in a new period, even if the period began on a day without one. every must
// not be zero.
bool is_rebalance(std::string_view mode, I every, I t, const std::vector<I>& keys) {
  if (t == 0 || mode == "bar") return true;
  if (mode == "every") return t % every == 0;
  return keys[t] != keys[t - 1];
}

bool nonempty(const Weights& v) {
  for (double x : v)
    if (x != 0.0) return true;
  return false;
}

void accumulate(Weights& acc, const Weights& v, double f) {
  for (std::size_t j = 0; j < acc.size(); ++j) acc[j] += v[j] * f;
}

// "zscore" gives zeros when all values are equal. "rank" spreads places over 0 to 1 and breaks
// ties by position, so 5, 5, 9 become 0, 0.5, 1. Other modes return the values unchanged.
std::vector<double> normalize(const std::vector<double>& values, std::string_view mode) {
  std::size_t k = values.size();
  if (mode == "zscore") {
    MeanSd ms = mean_sd(values, 0, static_cast<I>(k) - 1);
    std::vector<double> out(k, 0.0);
    if (ms.sd > 0.0)
      for (std::size_t i = 0; i < k; ++i) out[i] = (values[i] - ms.mean) / ms.sd;
    return out;
  }
  if (mode == "rank") {
    std::vector<double> out(k, 0.0);
    // A single value would otherwise divide by k - 1 = 0.
    if (k == 1) return out;
    for (std::size_t i = 0; i < k; ++i) {
      I r = 0;
      for (std::size_t j = 0; j < k; ++j)
        if (values[j] < values[i] || (values[j] == values[i] && j < i)) ++r;
      out[i] = static_cast<double>(r) / static_cast<double>(k - 1);
    }
    return out;
  }
  return values;
}

// scores[i] belongs to candidates[i]. A candidate is kept if fewer than count others beat it, with
// ties going to the lower index, so equal scores can't push the selection past count. For top 2 of
// 3, 5, 5 the beaten counts are 2, 0, 1 and the last two are kept.
std::vector<std::size_t> select_ranked(const std::vector<std::size_t>& candidates, const std::vector<double>& scores,
                                       bool top, I count) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    I beaten = 0;
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      if (j == i) continue;
      bool better = top ? scores[j] > scores[i] : scores[j] < scores[i];
      if (better || (scores[j] == scores[i] && candidates[j] < candidates[i])) ++beaten;
    }
    if (beaten < count) chosen.push_back(candidates[i]);
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// Empty children don't dilute the rest: with four children, one of them empty, each of the others
// gets 1/3.
Weights combine_equal(const std::vector<Weights>& kids, std::size_t u) {
  Weights out(u, 0.0);
  std::size_t live = 0;
  for (const auto& k : kids) live += nonempty(k);
  if (live == 0) return out;
  for (const auto& k : kids)
    if (nonempty(k)) accumulate(out, k, 1.0 / static_cast<double>(live));
  return out;
}

// Weights are rescaled over non-empty children: 60, 30, 10 with the second empty become 60/70 and
// 10/70. If the remaining total is not positive, the result is all zeros.
Weights combine_specified(const std::vector<Weights>& kids, const std::vector<double>& weights, std::size_t u) {
  Weights out(u, 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (nonempty(kids[i])) total += weights[i];
  if (!(total > 0.0)) return out;
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (nonempty(kids[i])) accumulate(out, kids[i], weights[i] / total);
  return out;
}

Weights combine_vol(const std::vector<Weights>& kids, const std::vector<double>& sigmas, bool inverse, std::size_t u) {
  Weights out(u, 0.0);
  auto usable = [](double s) { return fin(s) && s > 0.0; };
  std::size_t live = 0, valid = 0;
  double total = 0.0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (!nonempty(kids[i])) continue;
    ++live;
    if (usable(sigmas[i])) {
      ++valid;
      total += inverse ? 1.0 / sigmas[i] : sigmas[i];
    }
  }
  if (live == 0) return out;
  if (valid == 0) return combine_equal(kids, u);
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (nonempty(kids[i]) && usable(sigmas[i]))
      accumulate(out, kids[i], (inverse ? 1.0 / sigmas[i] : sigmas[i]) / total);
  return out;
}

Weights filter_select(const std::vector<Weights>& kids, const std::vector<std::vector<double>>& values,
                      const std::vector<double>& weights, const std::vector<std::string>& modes, bool top, I count,
                      std::size_t u) {
  Weights out(u, 0.0);
  std::vector<std::size_t> cand;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    bool ok = nonempty(kids[i]);
    // One missing value rules a child out before scaling, so it can't turn the mean or ranks of
    // the others into NaN.
    for (double v : values[i]) ok = ok && fin(v);
    if (ok) cand.push_back(i);
  }
  if (cand.empty()) return out;
  std::vector<double> scores(cand.size(), 0.0);
  for (std::size_t j = 0; j < weights.size(); ++j) {
    // Holds candidates only, so col, z and scores are indexed by place in cand, not by child.
    std::vector<double> col;
    for (std::size_t i : cand) col.push_back(values[i][j]);
    std::vector<double> z = normalize(col, modes[j]);
    for (std::size_t c = 0; c < cand.size(); ++c) scores[c] += z[c] * weights[j];
  }
  std::vector<std::size_t> winners = select_ranked(cand, scores, top, count);
  // Dividing by the number of winners, not by count, keeps the total whole when there are fewer
  // candidates than asked for.
  for (std::size_t w : winners) accumulate(out, kids[w], 1.0 / static_cast<double>(winners.size()));
  return out;
}

// Walks the closes holding at most one position, with at most one change per bar: a bar that exits
// ends flat, and re-entry waits for the next. A bar's output already reflects the decision made at
// its close. The signal vectors need an entry for every close.
Series run_rule(const Series& closes, const std::vector<bool>& le, const std::vector<bool>& lx,
                const std::vector<bool>& se, const std::vector<bool>& sx, const RuleParams& p, const Series& vol) {
  Series out(closes.size(), 0.0);
  int pos = 0;
  double size = 0.0, entry = kNaN, extreme = kNaN;
  for (I t = 0; t < len(closes); ++t) {
    double px = closes[t];
    if (pos != 0) {
      bool exit = false;
      if (pos > 0) {
        // Updated before the trailing test, so this close counts toward the high. With an entry at
        // 100, a high of 120 and a 0.1 trail, the exit level is 108.
        if (px > extreme) extreme = px;
        exit = (p.stop_loss > 0 && px <= entry * (1 - p.stop_loss)) ||
               (p.take_profit > 0 && px >= entry * (1 + p.take_profit)) ||
               (p.trailing_stop > 0 && px <= extreme * (1 - p.trailing_stop)) || lx[t];
      } else {
        // For a short, the extreme is the lowest close so far and each level is mirrored.
        if (px < extreme) extreme = px;
        exit = (p.stop_loss > 0 && px >= entry * (1 + p.stop_loss)) ||
               (p.take_profit > 0 && px <= entry * (1 - p.take_profit)) ||
               (p.trailing_stop > 0 && px >= extreme * (1 + p.trailing_stop)) || sx[t];
      }
      if (exit) {
        pos = 0;
        size = 0.0;
      }
    } else {
      // The long entry wins when both signals are set.
      int side = le[t] ? 1 : (se[t] ? -1 : 0);
      if (side != 0) {
        double s = 0.0;
        if (p.size_kind == SIZE_FIXED) {
          s = p.fraction;
        } else if (p.size_kind == SIZE_EQUAL) {
          s = 1.0 / static_cast<double>(p.symbols);
        } else {
          // Without a usable volatility s stays 0 and no position opens; a signal still set on the
          // next bar is tried again.
          double v = vol.empty() ? kNaN : vol[t];
          if (fin(v) && v > 0.0) {
            // Per-bar volatility is scaled to a year first: 0.01 over 252 periods is about 0.159,
            // so a 0.1 target gives a size near 0.63 before the leverage cap.
            s = p.target_vol / (v * std::sqrt(static_cast<double>(p.periods_per_year)));
            if (s > p.max_leverage) s = p.max_leverage;
          }
        }
        if (s > 0.0) {
          pos = side;
          size = s;
          entry = px;
          extreme = px;
        }
      }
    }
    // Size is fixed at entry and signed by side, so a short of 0.63 is written as -0.63 until it
    // exits.
    out[t] = static_cast<double>(pos) * size;
  }
  return out;
}

}  // namespace qv::runtime
