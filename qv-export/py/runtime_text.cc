/*
 * Carries the Python functions that generated scripts compute with. Indicators take whole price
 * lists and return lists of the same length, with NaN until enough bars are there. Strategy code
 * reads them through at and turns them into booleans with cmp_op and the cross functions. Rule
 * scripts pass the resulting signal lists to run_rule; allocation scripts build a weight list per
 * bar with the combine functions and filter_select. A weight list of zeros means an empty node,
 * which nonempty detects so that the combiners share the weight among the others.
 */
#include "qv-export/py/runtime_text.h"

namespace qv::exporter::py {

// Regrouping a sum can change its last digits, so keep the order of operations. run_rule updates
// extreme before testing stops: a long whose highest close is 120 leaves at 108 or below when tr
// is 0.1. When flat, a long signal wins over a short one, and size 0 opens nothing. combine_vol
// gives nothing to a kid without a usable sigma, but falls back to equal weights when no live kid
// has one. Adding 3 in period_key makes weeks start on Monday: 1970-01-04 has key 0 and 1970-01-05
// key 1. Ties in select_ranked go to the lower index.
const std::string_view kRuntimeText = R"PY(# Quorvel reference runtime: plain arithmetic on lists of floats with a fixed
# order of floating-point operations, implemented with these exact definitions
# in the same order by every exporter (Python, C++, Rust, C#, MQL5, Pine), so
# that exported strategies reproduce the reference definitions bar for bar.
# The value at bar t uses bars 0..t only. A missing value is NaN. A comparison
# with a NaN operand is false. Sums run in ascending index order from 0.0 and
# are divided afterwards.
import math

NAN = float("nan")


def fin(x):
    return not (math.isnan(x) or math.isinf(x))


def div(a, b):
    # Data loading already refuses closes that are not above 0.
    if b == 0.0:
        return NAN
    return a / b


def bad_close(closes):
    for i, c in enumerate(closes):
        if not (fin(c) and c > 0.0):
            return i
    return -1


def at(series, t, offset):
    i = t - offset
    if i < 0:
        return NAN
    return series[i]


# ---------------------------------------------------------------- indicators

def ind_price(closes):
    return list(closes)


def ind_sma(x, w):
    n = len(x)
    out = [NAN] * n
    for t in range(w - 1, n):
        s = 0.0
        for i in range(t - w + 1, t + 1):
            s += x[i]
        out[t] = s / w
    return out


def _ema_from(x, w, start):
    n = len(x)
    out = [NAN] * n
    seed = start + w - 1
    if seed >= n:
        return out
    s = 0.0
    for i in range(start, seed + 1):
        s += x[i]
    e = s / w
    out[seed] = e
    a = 2.0 / (w + 1)
    for t in range(seed + 1, n):
        e = a * x[t] + (1.0 - a) * e
        out[t] = e
    return out


def _rma_from(x, w, start):
    n = len(x)
    out = [NAN] * n
    seed = start + w - 1
    if seed >= n:
        return out
    s = 0.0
    for i in range(start, seed + 1):
        s += x[i]
    e = s / w
    out[seed] = e
    for t in range(seed + 1, n):
        e = (e * (w - 1) + x[t]) / w
        out[t] = e
    return out


def ind_ema(x, w):
    return _ema_from(x, w, 0)


def ind_rsi(closes, w):
    n = len(closes)
    out = [NAN] * n
    if n <= w:
        return out
    gains = [0.0] * n
    losses = [0.0] * n
    for i in range(1, n):
        d = closes[i] - closes[i - 1]
        if d > 0:
            gains[i] = d
        elif d < 0:
            losses[i] = -d
    ag = _rma_from(gains, w, 1)
    al = _rma_from(losses, w, 1)
    for t in range(w, n):
        if al[t] == 0.0:
            out[t] = 100.0 if ag[t] > 0.0 else 50.0
        else:
            out[t] = 100.0 - 100.0 / (1.0 + ag[t] / al[t])
    return out


def ind_macd(closes, fast, slow):
    n = len(closes)
    f = _ema_from(closes, fast, 0)
    s = _ema_from(closes, slow, 0)
    out = [NAN] * n
    for t in range(slow - 1, n):
        out[t] = f[t] - s[t]
    return out


def ind_macd_signal(closes, fast, slow, signal):
    return _ema_from(ind_macd(closes, fast, slow), signal, slow - 1)


def ind_macd_hist(closes, fast, slow, signal):
    line = ind_macd(closes, fast, slow)
    sig = _ema_from(line, signal, slow - 1)
    out = [NAN] * len(closes)
    for t in range(len(closes)):
        if fin(sig[t]):
            out[t] = line[t] - sig[t]
    return out


def _mean_sd(x, lo, hi):
    k = hi - lo + 1
    s = 0.0
    for i in range(lo, hi + 1):
        s += x[i]
    m = s / k
    q = 0.0
    for i in range(lo, hi + 1):
        d = x[i] - m
        q += d * d
    return m, math.sqrt(q / k)


def ind_std_price(closes, w):
    n = len(closes)
    out = [NAN] * n
    for t in range(w - 1, n):
        out[t] = _mean_sd(closes, t - w + 1, t)[1]
    return out


def ind_bbz(closes, w):
    n = len(closes)
    out = [NAN] * n
    for t in range(w - 1, n):
        m, sd = _mean_sd(closes, t - w + 1, t)
        out[t] = (closes[t] - m) / sd if sd > 0.0 else 0.0
    return out


def _returns(closes):
    r = [NAN] * len(closes)
    for i in range(1, len(closes)):
        r[i] = div(closes[i], closes[i - 1]) - 1.0
    return r


def ind_std_return(closes, w):
    n = len(closes)
    r = _returns(closes)
    out = [NAN] * n
    for t in range(w, n):
        out[t] = _mean_sd(r, t - w + 1, t)[1]
    return out


def ind_ma_returns(closes, w):
    n = len(closes)
    r = _returns(closes)
    out = [NAN] * n
    for t in range(w, n):
        out[t] = _mean_sd(r, t - w + 1, t)[0]
    return out


def ind_cum_return(closes, w):
    n = len(closes)
    out = [NAN] * n
    for t in range(w, n):
        out[t] = div(closes[t], closes[t - w]) - 1.0
    return out


def ind_max_drawdown(closes, w):
    n = len(closes)
    out = [NAN] * n
    for t in range(w - 1, n):
        peak = closes[t - w + 1]
        dd = 0.0
        for i in range(t - w + 1, t + 1):
            if closes[i] > peak:
                peak = closes[i]
            v = 1.0 - div(closes[i], peak)
            if v > dd:
                dd = v
        out[t] = dd
    return out


def ind_highest(closes, w):
    n = len(closes)
    out = [NAN] * n
    for t in range(w - 1, n):
        h = closes[t - w + 1]
        for i in range(t - w + 1, t + 1):
            if closes[i] > h:
                h = closes[i]
        out[t] = h
    return out


def ind_lowest(closes, w):
    n = len(closes)
    out = [NAN] * n
    for t in range(w - 1, n):
        lo = closes[t - w + 1]
        for i in range(t - w + 1, t + 1):
            if closes[i] < lo:
                lo = closes[i]
        out[t] = lo
    return out


def ind_atr(highs, lows, closes, w):
    n = len(closes)
    if n == 0:
        return []
    tr = [0.0] * n
    tr[0] = highs[0] - lows[0]
    for i in range(1, n):
        v = highs[i] - lows[i]
        a = abs(highs[i] - closes[i - 1])
        if a > v:
            v = a
        b = abs(lows[i] - closes[i - 1])
        if b > v:
            v = b
        tr[i] = v
    return _rma_from(tr, w, 0)


def compute_indicator(kind, window, fast, slow, signal, highs, lows, closes):
    if kind == "price":
        return ind_price(closes)
    if kind == "sma":
        return ind_sma(closes, window)
    if kind == "ema":
        return ind_ema(closes, window)
    if kind == "rsi":
        return ind_rsi(closes, window)
    if kind == "macd":
        return ind_macd(closes, fast, slow)
    if kind == "macd_signal":
        return ind_macd_signal(closes, fast, slow, signal)
    if kind == "macd_hist":
        return ind_macd_hist(closes, fast, slow, signal)
    if kind == "bbz":
        return ind_bbz(closes, window)
    if kind == "atr":
        return ind_atr(highs, lows, closes, window)
    if kind == "std_price":
        return ind_std_price(closes, window)
    if kind == "std_return":
        return ind_std_return(closes, window)
    if kind == "ma_returns":
        return ind_ma_returns(closes, window)
    if kind == "cum_return":
        return ind_cum_return(closes, window)
    if kind == "max_drawdown":
        return ind_max_drawdown(closes, window)
    if kind == "highest":
        return ind_highest(closes, window)
    if kind == "lowest":
        return ind_lowest(closes, window)
    raise ValueError("unknown indicator " + kind)


# --------------------------------------------------------------- comparisons

def cmp_op(op, a, b):
    if not (fin(a) and fin(b)):
        return False
    if op == ">":
        return a > b
    if op == "<":
        return a < b
    if op == ">=":
        return a >= b
    if op == "<=":
        return a <= b
    if op == "==":
        return abs(a - b) < 1e-9
    if op == "!=":
        return not abs(a - b) < 1e-9
    raise ValueError("unknown comparator " + op)


def crosses_above(a, b, pa, pb):
    return fin(a) and fin(b) and fin(pa) and fin(pb) and a > b and pa <= pb


def crosses_below(a, b, pa, pb):
    return fin(a) and fin(b) and fin(pa) and fin(pb) and a < b and pa >= pb


# ------------------------------------------------------------------ calendar

def days_from_civil(y, m, d):
    if m <= 2:
        y -= 1
    era = floor_div(y, 400)
    yoe = y - era * 400
    mp = m - 3 if m > 2 else m + 9
    doy = floor_div(153 * mp + 2, 5) + d - 1
    doe = yoe * 365 + floor_div(yoe, 4) - floor_div(yoe, 100) + doy
    return era * 146097 + doe - 719468


def floor_div(a, b):
    return a // b


def period_key(mode, y, m, d):
    if mode == "monthly":
        return y * 12 + (m - 1)
    if mode == "weekly":
        return floor_div(days_from_civil(y, m, d) + 3, 7)
    return 0


def is_rebalance(mode, every, t, keys):
    if t == 0 or mode == "bar":
        return True
    if mode == "every":
        return t % every == 0
    return keys[t] != keys[t - 1]


# -------------------------------------------------------- allocation helpers

def nonempty(v):
    for x in v:
        if x != 0.0:
            return True
    return False


def accumulate(acc, v, f):
    for j in range(len(acc)):
        acc[j] += v[j] * f


def normalize(values, mode):
    k = len(values)
    if mode == "raw":
        return list(values)
    if mode == "zscore":
        m, sd = _mean_sd(values, 0, k - 1)
        if not sd > 0.0:
            return [0.0] * k
        return [(x - m) / sd for x in values]
    if mode == "rank":
        if k == 1:
            return [0.0]
        out = []
        for i in range(k):
            r = 0
            for j in range(k):
                if values[j] < values[i] or (values[j] == values[i] and j < i):
                    r += 1
            out.append(r / (k - 1))
        return out
    raise ValueError("unknown normalize " + mode)


def select_ranked(candidates, scores, top, count):
    chosen = []
    for i in range(len(candidates)):
        beaten = 0
        for j in range(len(candidates)):
            if j == i:
                continue
            better = scores[j] > scores[i] if top else scores[j] < scores[i]
            if better or (scores[j] == scores[i] and candidates[j] < candidates[i]):
                beaten += 1
        if beaten < count:
            chosen.append(candidates[i])
    return sorted(chosen)


def combine_equal(kids, U):
    out = [0.0] * U
    live = 0
    for k in kids:
        if nonempty(k):
            live += 1
    if live == 0:
        return out
    for k in kids:
        if nonempty(k):
            accumulate(out, k, 1.0 / live)
    return out


def combine_specified(kids, weights, U):
    out = [0.0] * U
    total = 0.0
    for i in range(len(kids)):
        if nonempty(kids[i]):
            total += weights[i]
    if not total > 0.0:
        return out
    for i in range(len(kids)):
        if nonempty(kids[i]):
            accumulate(out, kids[i], weights[i] / total)
    return out


def combine_vol(kids, sigmas, inverse, U):
    out = [0.0] * U
    live = 0
    valid = 0
    total = 0.0
    for i in range(len(kids)):
        if not nonempty(kids[i]):
            continue
        live += 1
        s = sigmas[i]
        if fin(s) and s > 0.0:
            valid += 1
            total += 1.0 / s if inverse else s
    if live == 0:
        return out
    if valid == 0:
        return combine_equal(kids, U)
    for i in range(len(kids)):
        s = sigmas[i]
        if nonempty(kids[i]) and fin(s) and s > 0.0:
            accumulate(out, kids[i], (1.0 / s if inverse else s) / total)
    return out


def filter_select(kids, values, weights, modes, top, count, U):
    out = [0.0] * U
    cand = []
    for i in range(len(kids)):
        if nonempty(kids[i]) and all(fin(v) for v in values[i]):
            cand.append(i)
    if not cand:
        return out
    scores = [0.0] * len(cand)
    for j in range(len(weights)):
        z = normalize([values[i][j] for i in cand], modes[j])
        for c in range(len(cand)):
            scores[c] += z[c] * weights[j]
    winners = select_ranked(cand, scores, top, count)
    for w in winners:
        accumulate(out, kids[w], 1.0 / len(winners))
    return out


# --------------------------------------------------------- rule state machine

SIZE_FIXED = 0
SIZE_EQUAL = 1
SIZE_INVVOL = 2


def run_rule(closes, le, lx, se, sx, size_kind, fraction, nsym, target_vol, max_lev, ppy, vol, sl, tp, tr):
    # Stop levels of 0 or below are off; an exit never re-enters on its bar.
    out = [0.0] * len(closes)
    pos = 0
    size = 0.0
    entry = NAN
    extreme = NAN
    for t in range(len(closes)):
        px = closes[t]
        if pos != 0:
            if pos > 0:
                if px > extreme:
                    extreme = px
                exit_now = ((sl > 0 and px <= entry * (1 - sl)) or (tp > 0 and px >= entry * (1 + tp))
                            or (tr > 0 and px <= extreme * (1 - tr)) or lx[t])
            else:
                if px < extreme:
                    extreme = px
                exit_now = ((sl > 0 and px >= entry * (1 + sl)) or (tp > 0 and px <= entry * (1 - tp))
                            or (tr > 0 and px >= extreme * (1 + tr)) or sx[t])
            if exit_now:
                pos = 0
                size = 0.0
        else:
            side = 1 if le[t] else (-1 if se[t] else 0)
            if side != 0:
                s = 0.0
                if size_kind == SIZE_FIXED:
                    s = fraction
                elif size_kind == SIZE_EQUAL:
                    s = 1.0 / nsym
                else:
                    v = vol[t] if vol else NAN
                    if fin(v) and v > 0.0:
                        s = target_vol / (v * math.sqrt(ppy))
                        if s > max_lev:
                            s = max_lev
                if s > 0.0:
                    pos = side
                    size = s
                    entry = px
                    extreme = px
        out[t] = pos * size
    return out
)PY";

}  // namespace qv::exporter::py
