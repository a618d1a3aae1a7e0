/*
 * Holds the fixed C++ source placed around each generated strategy: the runtime before it and the
 * command-line entry after it. The runtime computes indicator series, compares them, and turns the
 * results into positions, either through the bar-by-bar state machine `run_rule` or through the
 * functions that combine weight vectors. The entry reads and checks the CSV, calls `strategy::run`
 * and prints the result. Two conventions tie the runtime together: NaN means "no value at this
 * bar", and a weight vector of zeros means "nothing allocated". Compiling this file does not check
 * the code inside the strings; only compiling an exported program does.
 */
#include "qv-export/cpp/cpp_runtime_text.h"

namespace qv::exporter::cpp {

// The raw string is emitted as it stands, so comments added inside it appear in every export, and
// its text must not contain the closing delimiter. The generator writes calls to these functions
// by name and argument position, so a changed signature needs the matching change there. Functions
// are `inline` and the text has no `main`, which lets the exported program serve as a header.
const std::string_view kRuntimeText = R"CPP(
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// ---- Quorvel runtime: same definitions and operation order as the Python reference ----
namespace qn {

typedef std::vector<double> Vec;
typedef std::vector<Vec> Kids;
typedef std::vector<char> Flags;
struct Series {
  Vec high, low, close;
};
typedef std::map<std::string, Series> Bars;
static const double NaN = std::numeric_limits<double>::quiet_NaN();

inline bool fin(double x) { return std::isfinite(x); }
inline double div(double a, double b) { return b == 0.0 ? NaN : a / b; }
inline long bad_close(const Vec& c) {
  for (size_t i = 0; i < c.size(); ++i)
    if (!(fin(c[i]) && c[i] > 0.0)) return (long)i;
  return -1;
}
inline double at(const Vec& s, long t, long offset) {
  long i = t - offset;
  return i < 0 ? NaN : s[(size_t)i];
}

inline Vec ind_price(const Vec& c) { return c; }
inline Vec ind_sma(const Vec& x, long w) {
  long n = (long)x.size();
  Vec out((size_t)n, NaN);
  for (long t = w - 1; t < n; ++t) {
    double s = 0.0;
    for (long i = t - w + 1; i <= t; ++i) s += x[(size_t)i];
    out[(size_t)t] = s / (double)w;
  }
  return out;
}
inline Vec ema_from(const Vec& x, long w, long start) {
  long n = (long)x.size();
  Vec out((size_t)n, NaN);
  long seed = start + w - 1;
  if (seed >= n) return out;
  double s = 0.0;
  for (long i = start; i <= seed; ++i) s += x[(size_t)i];
  double e = s / (double)w;
  out[(size_t)seed] = e;
  double a = 2.0 / (double)(w + 1);
  for (long t = seed + 1; t < n; ++t) {
    e = a * x[(size_t)t] + (1.0 - a) * e;
    out[(size_t)t] = e;
  }
  return out;
}
inline Vec rma_from(const Vec& x, long w, long start) {
  long n = (long)x.size();
  Vec out((size_t)n, NaN);
  long seed = start + w - 1;
  if (seed >= n) return out;
  double s = 0.0;
  for (long i = start; i <= seed; ++i) s += x[(size_t)i];
  double e = s / (double)w;
  out[(size_t)seed] = e;
  for (long t = seed + 1; t < n; ++t) {
    e = (e * (double)(w - 1) + x[(size_t)t]) / (double)w;
    out[(size_t)t] = e;
  }
  return out;
}
inline Vec ind_ema(const Vec& x, long w) { return ema_from(x, w, 0); }
inline Vec ind_rsi(const Vec& c, long w) {
  long n = (long)c.size();
  Vec out((size_t)n, NaN);
  if (n <= w) return out;
  Vec gains((size_t)n, 0.0), losses((size_t)n, 0.0);
  for (long i = 1; i < n; ++i) {
    double d = c[(size_t)i] - c[(size_t)(i - 1)];
    if (d > 0) gains[(size_t)i] = d;
    else if (d < 0) losses[(size_t)i] = -d;
  }
  Vec ag = rma_from(gains, w, 1), al = rma_from(losses, w, 1);
  for (long t = w; t < n; ++t) {
    if (al[(size_t)t] == 0.0) out[(size_t)t] = ag[(size_t)t] > 0.0 ? 100.0 : 50.0;
    else out[(size_t)t] = 100.0 - 100.0 / (1.0 + ag[(size_t)t] / al[(size_t)t]);
  }
  return out;
}
inline Vec ind_macd(const Vec& c, long fast, long slow) {
  long n = (long)c.size();
  Vec f = ema_from(c, fast, 0), s = ema_from(c, slow, 0);
  Vec out((size_t)n, NaN);
  for (long t = slow - 1; t < n; ++t) out[(size_t)t] = f[(size_t)t] - s[(size_t)t];
  return out;
}
inline Vec ind_macd_signal(const Vec& c, long fast, long slow, long signal) {
  return ema_from(ind_macd(c, fast, slow), signal, slow - 1);
}
inline Vec ind_macd_hist(const Vec& c, long fast, long slow, long signal) {
  Vec line = ind_macd(c, fast, slow);
  Vec sig = ema_from(line, signal, slow - 1);
  Vec out(c.size(), NaN);
  for (size_t t = 0; t < c.size(); ++t)
    if (fin(sig[t])) out[t] = line[t] - sig[t];
  return out;
}
inline void mean_sd(const Vec& x, long lo, long hi, double& m, double& sd) {
  double k = (double)(hi - lo + 1);
  double s = 0.0;
  for (long i = lo; i <= hi; ++i) s += x[(size_t)i];
  m = s / k;
  double q = 0.0;
  for (long i = lo; i <= hi; ++i) {
    double d = x[(size_t)i] - m;
    q += d * d;
  }
  sd = std::sqrt(q / k);
}
inline Vec ind_std_price(const Vec& c, long w) {
  long n = (long)c.size();
  Vec out((size_t)n, NaN);
  for (long t = w - 1; t < n; ++t) {
    double m, sd;
    mean_sd(c, t - w + 1, t, m, sd);
    out[(size_t)t] = sd;
  }
  return out;
}
inline Vec ind_bbz(const Vec& c, long w) {
  long n = (long)c.size();
  Vec out((size_t)n, NaN);
  for (long t = w - 1; t < n; ++t) {
    double m, sd;
    mean_sd(c, t - w + 1, t, m, sd);
    out[(size_t)t] = sd > 0.0 ? (c[(size_t)t] - m) / sd : 0.0;
  }
  return out;
}
inline Vec returns_of(const Vec& c) {
  Vec r(c.size(), NaN);
  for (size_t i = 1; i < c.size(); ++i) r[i] = div(c[i], c[i - 1]) - 1.0;
  return r;
}
inline Vec ind_std_return(const Vec& c, long w) {
  long n = (long)c.size();
  Vec r = returns_of(c), out((size_t)n, NaN);
  for (long t = w; t < n; ++t) {
    double m, sd;
    mean_sd(r, t - w + 1, t, m, sd);
    out[(size_t)t] = sd;
  }
  return out;
}
inline Vec ind_ma_returns(const Vec& c, long w) {
  long n = (long)c.size();
  Vec r = returns_of(c), out((size_t)n, NaN);
  for (long t = w; t < n; ++t) {
    double m, sd;
    mean_sd(r, t - w + 1, t, m, sd);
    out[(size_t)t] = m;
  }
  return out;
}
inline Vec ind_cum_return(const Vec& c, long w) {
  long n = (long)c.size();
  Vec out((size_t)n, NaN);
  for (long t = w; t < n; ++t) out[(size_t)t] = div(c[(size_t)t], c[(size_t)(t - w)]) - 1.0;
  return out;
}
inline Vec ind_max_drawdown(const Vec& c, long w) {
  long n = (long)c.size();
  Vec out((size_t)n, NaN);
  for (long t = w - 1; t < n; ++t) {
    double peak = c[(size_t)(t - w + 1)], dd = 0.0;
    for (long i = t - w + 1; i <= t; ++i) {
      if (c[(size_t)i] > peak) peak = c[(size_t)i];
      double v = 1.0 - div(c[(size_t)i], peak);
      if (v > dd) dd = v;
    }
    out[(size_t)t] = dd;
  }
  return out;
}
inline Vec ind_highest(const Vec& x, long w) {
  long n = (long)x.size();
  Vec out((size_t)n, NaN);
  for (long t = w - 1; t < n; ++t) {
    double h = x[(size_t)(t - w + 1)];
    for (long i = t - w + 1; i <= t; ++i)
      if (x[(size_t)i] > h) h = x[(size_t)i];
    out[(size_t)t] = h;
  }
  return out;
}
inline Vec ind_lowest(const Vec& x, long w) {
  long n = (long)x.size();
  Vec out((size_t)n, NaN);
  for (long t = w - 1; t < n; ++t) {
    double l = x[(size_t)(t - w + 1)];
    for (long i = t - w + 1; i <= t; ++i)
      if (x[(size_t)i] < l) l = x[(size_t)i];
    out[(size_t)t] = l;
  }
  return out;
}
inline Vec ind_atr(const Vec& h, const Vec& l, const Vec& c, long w) {
  size_t n = c.size();
  if (n == 0) return Vec();
  Vec tr(n, 0.0);
  tr[0] = h[0] - l[0];
  for (size_t i = 1; i < n; ++i) {
    double v = h[i] - l[i];
    double a = std::fabs(h[i] - c[i - 1]);
    if (a > v) v = a;
    double b = std::fabs(l[i] - c[i - 1]);
    if (b > v) v = b;
    tr[i] = v;
  }
  return rma_from(tr, w, 0);
}

inline bool gt(double a, double b) { return fin(a) && fin(b) && a > b; }
inline bool lt(double a, double b) { return fin(a) && fin(b) && a < b; }
inline bool ge(double a, double b) { return fin(a) && fin(b) && a >= b; }
inline bool le(double a, double b) { return fin(a) && fin(b) && a <= b; }
inline bool eq(double a, double b) { return fin(a) && fin(b) && std::fabs(a - b) < 1e-9; }
inline bool ne(double a, double b) { return fin(a) && fin(b) && !(std::fabs(a - b) < 1e-9); }
inline bool xa(double a, double b, double pa, double pb) {
  return fin(a) && fin(b) && fin(pa) && fin(pb) && a > b && pa <= pb;
}
inline bool xb(double a, double b, double pa, double pb) {
  return fin(a) && fin(b) && fin(pa) && fin(pb) && a < b && pa >= pb;
}

inline long floor_div(long a, long b) {
  long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline long days_from_civil(long y, long m, long d) {
  if (m <= 2) y -= 1;
  long era = floor_div(y, 400);
  long yoe = y - era * 400;
  long mp = m > 2 ? m - 3 : m + 9;
  long doy = floor_div(153 * mp + 2, 5) + d - 1;
  long doe = yoe * 365 + floor_div(yoe, 4) - floor_div(yoe, 100) + doy;
  return era * 146097 + doe - 719468;
}
inline long period_key(const std::string& mode, long y, long m, long d) {
  if (mode == "monthly") return y * 12 + (m - 1);
  if (mode == "weekly") return floor_div(days_from_civil(y, m, d) + 3, 7);
  return 0;
}
inline bool is_rebalance(const std::string& mode, long every, long t, const std::vector<long>& keys) {
  if (t == 0 || mode == "bar") return true;
  if (mode == "every") return t % every == 0;
  return keys[(size_t)t] != keys[(size_t)(t - 1)];
}

inline bool nonempty(const Vec& v) {
  for (double x : v)
    if (x != 0.0) return true;
  return false;
}
inline void accumulate(Vec& acc, const Vec& v, double f) {
  for (size_t j = 0; j < acc.size(); ++j) acc[j] += v[j] * f;
}
inline Vec normalize(const Vec& values, const std::string& mode) {
  size_t k = values.size();
  if (mode == "zscore") {
    double m, sd;
    mean_sd(values, 0, (long)k - 1, m, sd);
    Vec out(k, 0.0);
    if (sd > 0.0)
      for (size_t i = 0; i < k; ++i) out[i] = (values[i] - m) / sd;
    return out;
  }
  if (mode == "rank") {
    Vec out(k, 0.0);
    if (k == 1) return out;
    for (size_t i = 0; i < k; ++i) {
      long r = 0;
      for (size_t j = 0; j < k; ++j)
        if (values[j] < values[i] || (values[j] == values[i] && j < i)) ++r;
      out[i] = (double)r / (double)(k - 1);
    }
    return out;
  }
  return values;
}
inline std::vector<long> select_ranked(const std::vector<long>& cand, const Vec& scores, bool top, long count) {
  std::vector<long> chosen;
  for (size_t i = 0; i < cand.size(); ++i) {
    long beaten = 0;
    for (size_t j = 0; j < cand.size(); ++j) {
      if (j == i) continue;
      bool better = top ? scores[j] > scores[i] : scores[j] < scores[i];
      if (better || (scores[j] == scores[i] && cand[j] < cand[i])) ++beaten;
    }
    if (beaten < count) chosen.push_back(cand[i]);
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}
inline Vec combine_equal(const Kids& kids, long U) {
  Vec out((size_t)U, 0.0);
  long live = 0;
  for (const Vec& k : kids)
    if (nonempty(k)) ++live;
  if (live == 0) return out;
  for (const Vec& k : kids)
    if (nonempty(k)) accumulate(out, k, 1.0 / (double)live);
  return out;
}
inline Vec combine_specified(const Kids& kids, const Vec& weights, long U) {
  Vec out((size_t)U, 0.0);
  double total = 0.0;
  for (size_t i = 0; i < kids.size(); ++i)
    if (nonempty(kids[i])) total += weights[i];
  if (!(total > 0.0)) return out;
  for (size_t i = 0; i < kids.size(); ++i)
    if (nonempty(kids[i])) accumulate(out, kids[i], weights[i] / total);
  return out;
}
inline Vec combine_vol(const Kids& kids, const Vec& sigmas, bool inverse, long U) {
  Vec out((size_t)U, 0.0);
  long live = 0, valid = 0;
  double total = 0.0;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (!nonempty(kids[i])) continue;
    ++live;
    double s = sigmas[i];
    if (fin(s) && s > 0.0) {
      ++valid;
      total += inverse ? 1.0 / s : s;
    }
  }
  if (live == 0) return out;
  if (valid == 0) return combine_equal(kids, U);
  for (size_t i = 0; i < kids.size(); ++i) {
    double s = sigmas[i];
    if (nonempty(kids[i]) && fin(s) && s > 0.0) accumulate(out, kids[i], (inverse ? 1.0 / s : s) / total);
  }
  return out;
}
inline Vec filter_select(const Kids& kids, const std::vector<Vec>& values, const Vec& weights,
                         const std::vector<std::string>& modes, bool top, long count, long U) {
  Vec out((size_t)U, 0.0);
  std::vector<long> cand;
  for (size_t i = 0; i < kids.size(); ++i) {
    bool ok = nonempty(kids[i]);
    for (double v : values[i]) ok = ok && fin(v);
    if (ok) cand.push_back((long)i);
  }
  if (cand.empty()) return out;
  Vec scores(cand.size(), 0.0);
  for (size_t j = 0; j < weights.size(); ++j) {
    Vec col;
    for (long i : cand) col.push_back(values[(size_t)i][j]);
    Vec z = normalize(col, modes[j]);
    for (size_t c = 0; c < cand.size(); ++c) scores[c] += z[c] * weights[j];
  }
  std::vector<long> winners = select_ranked(cand, scores, top, count);
  for (long w : winners) accumulate(out, kids[(size_t)w], 1.0 / (double)winners.size());
  return out;
}

inline Vec run_rule(const Vec& closes, const Flags& le, const Flags& lx, const Flags& se, const Flags& sx,
                    int size_kind, double fraction, long nsym, double target_vol, double max_lev, long ppy,
                    const Vec& vol, double sl, double tp, double tr) {
  Vec out(closes.size(), 0.0);
  int pos = 0;
  double size = 0.0, entry = NaN, extreme = NaN;
  for (size_t t = 0; t < closes.size(); ++t) {
    double px = closes[t];
    if (pos != 0) {
      bool exit_now = false;
      if (pos > 0) {
        if (px > extreme) extreme = px;
        exit_now = (sl > 0 && px <= entry * (1 - sl)) || (tp > 0 && px >= entry * (1 + tp)) ||
                   (tr > 0 && px <= extreme * (1 - tr)) || lx[t];
      } else {
        if (px < extreme) extreme = px;
        exit_now = (sl > 0 && px >= entry * (1 + sl)) || (tp > 0 && px <= entry * (1 - tp)) ||
                   (tr > 0 && px >= extreme * (1 + tr)) || sx[t];
      }
      if (exit_now) {
        pos = 0;
        size = 0.0;
      }
    } else {
      int side = le[t] ? 1 : (se[t] ? -1 : 0);
      if (side != 0) {
        double s = 0.0;
        if (size_kind == 0) {
          s = fraction;
        } else if (size_kind == 1) {
          s = 1.0 / (double)nsym;
        } else {
          double v = vol.empty() ? NaN : vol[t];
          if (fin(v) && v > 0.0) {
            s = target_vol / (v * std::sqrt((double)ppy));
            if (s > max_lev) s = max_lev;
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
    out[t] = (double)pos * size;
  }
  return out;
}

}  // namespace qn
)CPP";

// The whole block vanishes when QUORVEL_NO_MAIN is defined. Code that then calls `strategy::run`
// itself gets none of the checks made here, so it must supply bars for every data ticker, all of
// one length and in step with `dates`, and for allocations dates that begin YYYY-MM-DD. In the
// program, each failure returns 2 with a message on stderr, and positions are written only after
// all checks and the run, so a failed check leaves stdout empty.
const std::string_view kEntryText = R"CPP(
#ifndef QUORVEL_NO_MAIN
namespace {

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) out.push_back(trim(cell));
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

// A plain decimal number: sign, digits with at most one point, an optional
// exponent; no names (nan, inf), no hexadecimal, nothing after it.
bool number(const std::string& s, double& out) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != s.size()) return false;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

// Rebalancing reads the year, month and day from these ten characters.
bool date_ok(const std::string& d) {
  if (d.size() < 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit((unsigned char)d[(size_t)i])) return false;
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qn;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s bars.csv > positions.csv\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::string line;
  if (!std::getline(file, line)) return fail("empty file");
  std::map<std::string, size_t> col;
  std::vector<std::string> header = fields(line);
  for (size_t i = 0; i < header.size(); ++i) {
    std::string name = header[i];
    for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
    col[name] = i;
  }
  for (const char* need : {"date", "symbol", "close"})
    if (!col.count(need)) return fail(std::string("missing column: ") + need);
  const size_t c_date = col["date"], c_sym = col["symbol"], c_close = col["close"];
  const size_t c_high = col.count("high") ? col["high"] : c_close, c_low = col.count("low") ? col["low"] : c_close;
  const size_t width = std::max({c_date, c_sym, c_close, c_high, c_low}) + 1;
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> dates_of;
  Bars bars;
  long line_no = 1;
  while (std::getline(file, line)) {
    ++line_no;
    if (trim(line).empty()) continue;
    std::vector<std::string> f = fields(line);
    if (f.size() < width) return fail("line " + std::to_string(line_no) + ": expected " + std::to_string(width) + " cells");
    const std::string& sym = f[c_sym];
    if (!dates_of.count(sym)) order.push_back(sym);
    double close = 0, high = 0, low = 0;
    if (!number(f[c_close], close)) return fail("line " + std::to_string(line_no) + ": close is not a number");
    if (!number(f[c_high], high)) return fail("line " + std::to_string(line_no) + ": high is not a number");
    if (!number(f[c_low], low)) return fail("line " + std::to_string(line_no) + ": low is not a number");
    dates_of[sym].push_back(f[c_date]);
    Series& s = bars[sym];
    s.high.push_back(high);
    s.low.push_back(low);
    s.close.push_back(close);
  }
  if (order.empty()) return fail("no rows");
  const std::vector<std::string> dates = dates_of[order[0]];
  for (const std::string& sym : order)
    if (dates_of[sym] != dates) return fail("symbol " + sym + " is not aligned to the first symbol's dates");
  for (const std::string& tk : strategy::DATA_TICKERS) {
    if (!bars.count(tk)) return fail("no bars for ticker " + tk);
    long i = bad_close(bars[tk].close);
    if (i >= 0) {
      std::fprintf(stderr, "ticker %s bar %ld (%s): close must be a finite number > 0\n", tk.c_str(), i,
                   dates[(size_t)i].c_str());
      return 2;
    }
  }
  if (strategy::SLICES_DATES)
    for (size_t t = 0; t < dates.size(); ++t)
      if (!date_ok(dates[t])) return fail("bar " + std::to_string(t) + " (" + dates[t] + "): dates must begin with YYYY-MM-DD");
  std::vector<Vec> out = strategy::run(dates, bars);
  std::string text = "date";
  for (const std::string& tk : strategy::UNIVERSE) text += "," + tk;
  text += "\n";
  char buf[64];
  for (size_t t = 0; t < dates.size(); ++t) {
    text += dates[t];
    for (size_t j = 0; j < strategy::UNIVERSE.size(); ++j) {
      std::snprintf(buf, sizeof buf, ",%.17g", out[j][t]);
      text += buf;
    }
    text += "\n";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
#endif
)CPP";

}  // namespace qv::exporter::cpp
