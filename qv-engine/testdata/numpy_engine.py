"""The vectorized backtest written a second time in numpy, from the same
rules, as the reference the engine's tests compare with bit for bit and the
numpy side of its benchmark.

Prices arrive aligned on one strictly increasing bar index, one row per
symbol (shape S x B); weights one row per weight column over their own times.
Sums follow numpy's own np.sum (pairwise); sums over symbols inside the bar
loop are running sums, written as np.cumsum.

    python3 numpy_engine.py CASE_DIR...   (each: reads case.json and *.f64, writes out/)
"""
import json
import math
import os
import sys

import numpy as np
import pandas as pd

MAX = np.finfo(np.float64).max


class Refused(Exception):
    pass


def running(terms):
    """Sum in order from 0.0, NaN terms left out."""
    if terms.size == 0:
        return 0.0
    return float(np.cumsum(np.where(np.isnan(terms), 0.0, terms))[-1]) + 0.0


def subtract_each(start, terms):
    """start - t0 - t1 - ..., one term at a time."""
    if terms.size == 0:
        return start
    return float(np.cumsum(np.concatenate(([start], -terms)))[-1])


def stamp(ns, tz):
    ts = pd.Timestamp(int(ns), tz="UTC")
    return str(ts.tz_convert(tz)) if tz else str(ts.tz_localize(None))


def py_list(names):
    return repr(list(names))


def wall_days(times, tz):
    times = np.asarray(times, dtype=np.int64)
    if tz:
        walls = pd.DatetimeIndex(times, tz="UTC").tz_convert(tz).tz_localize(None).asi8
    else:
        walls = times
    return np.floor_divide(walls, 86_400_000_000_000)


def rebalance_mask(times, tz, rule):
    n = len(times)
    if isinstance(rule, int):
        if rule < 1:
            raise Refused("rebalance N must be >= 1")
        return np.arange(n) % rule == 0
    if rule == "every":
        return np.ones(n, dtype=bool)
    if rule not in ("W", "M"):
        raise Refused("rebalance must be 'every', an int, 'W' or 'M'")
    days = wall_days(times, tz)
    if rule == "W":
        key = np.floor_divide(days + 3, 7)
    else:
        dates = pd.to_datetime(days * 86_400_000_000_000)
        key = np.asarray(dates.year, dtype=np.int64) * 12 + np.asarray(dates.month, dtype=np.int64)
    mask = np.ones(n, dtype=bool)
    if n > 1:
        mask[:-1] = key[:-1] != key[1:]
    return mask


def periods_per_year(times, tz):
    n = len(times)
    if n < 3:
        return 252.0
    step = float(np.median(np.diff(np.asarray(times, dtype=np.int64)))) / 1e9
    if step >= 2_160_000:
        return 12.0
    if step >= 432_000:
        return 52.0
    days = wall_days(times, tz)
    weekend = int(np.count_nonzero(np.mod(days + 3, 7) > 4))
    base = 365.0 if weekend / n > 0.05 else 252.0
    if step >= 72_000:
        return base
    _, counts = np.unique(days, return_counts=True)
    return base * float(np.median(counts.astype(np.float64)))


def validate(cfg):
    if cfg["fill"] not in ("open", "close"):
        raise Refused("fill must be 'open' or 'close'")
    if cfg["lag"] < 1:
        raise Refused("lag must be >= 1: a signal cannot trade on the bar that produced it")
    if not cfg["initial_cash"] > 0:
        raise Refused("initial_cash must be positive")
    for name in ("commission_bps", "commission_fixed", "slippage_bps", "slippage_range_frac", "borrow_bps_annual"):
        if cfg[name] < 0:
            raise Refused(f"{name} must be >= 0")


def corr(a, b):
    keep = np.isfinite(a) & np.isfinite(b)
    x, y = a[keep], b[keep]
    n = x.size
    if n < 10 or np.std(x) == 0 or np.std(y) == 0:
        return math.nan
    mx, my = np.mean(x), np.mean(y)
    cov = np.sum((x - mx) * (y - my)) / (n - 1)
    sx = np.sqrt(np.sum((x - mx) ** 2) / (n - 1))
    sy = np.sqrt(np.sum((y - my) ** 2) / (n - 1))
    return float(np.clip(cov / (sx * sy), -1.0, 1.0))


def lookahead(signals, close, lag, threshold=0.25):
    """signals and close are bar-major (B x S)."""
    bars = close.shape[0]
    best = None
    for k in range(1, max(2 * lag, 5) + 1):
        fwd = np.full_like(close, np.nan)
        if k < bars:
            fwd[:-k] = close[k:] / close[:-k] - 1
        f = corr(signals, fwd)
        if not math.isfinite(f):
            continue
        shifted = np.full_like(signals, np.nan)
        if k < bars:
            shifted[k:] = signals[:-k]
        s = corr(shifted, fwd)
        flagged = abs(f) >= threshold and (not math.isfinite(s) or abs(s) < 0.5 * abs(f))
        if best is None or (flagged and not best[3]) or (flagged == best[3] and abs(f) > abs(best[0])):
            best = (f, s, k, flagged)
    if best is None or not best[3]:
        return None
    f, s, k, _ = best
    return (f"Possible look-ahead: signals correlate {f:+.2f} with the next {k}-bar return, and only {s:+.2f} once "
            f"shifted {k} bar(s) back. A real edge is rarely above 0.1. Check that each signal uses only data up to "
            f"its own bar.")


class Book:
    """Per-symbol position book of closed trade results."""

    def __init__(self, symbols):
        self.pos = np.zeros(symbols)
        self.avg = np.zeros(symbols)
        self.closed = []

    def fill(self, idx, q, x):
        h, a = self.pos[idx], self.avg[idx]
        new = h + q
        same = (h == 0) | ((h > 0) == (q > 0))
        with np.errstate(all="ignore"):
            a_same = np.where(new == 0, 0.0, (x * np.abs(q) + np.abs(h) * a) / np.abs(new))
            m = np.fmin(np.abs(q), np.abs(h))
            result = np.where(h > 0, 1.0, -1.0) * m * (x - a)
        a_cut = np.where(np.abs(q) > np.abs(h), x, a)
        a_cut = np.where(new == 0, 0.0, a_cut)
        self.closed.extend(result[~same].tolist())
        self.avg[idx] = np.where(same, a_same, a_cut)
        self.pos[idx] = new


def stats(equity, closed, p, rf):
    n = equity.size
    out = {}
    m = closed.size
    out["hit_rate"] = float(np.sum((closed > 0).astype(np.float64)) / m) if m else math.nan
    out["avg_trade"] = float(np.sum(closed) / m) if m else math.nan
    out["n_closed_trades"] = m
    out["periods_per_year"] = p
    if n == 0:
        out.update(total_return=0.0, cagr=math.nan, volatility=0.0, sharpe=math.nan, sortino=math.nan,
                   max_drawdown=0.0, calmar=math.nan, ruined=False)
        return out
    with np.errstate(all="ignore"):
        r = equity[1:] / equity[:-1] - 1 if n > 1 else np.zeros(1)
    r = np.where(np.isnan(r), 0.0, r)
    first, last = equity[0], equity[-1]
    out["total_return"] = float(last / first - 1)
    out["cagr"] = float((last / first) ** (p / max(n - 1, 1)) - 1) if n >= 2 and last > 0 else math.nan
    f = (1 + rf) ** (1 / p) - 1
    x = r - f
    mean_x = np.mean(x[~np.isnan(x)]) if np.any(~np.isnan(x)) else math.nan
    if r.size == 1:
        out["volatility"], out["sharpe"] = 0.0, math.nan
    else:
        kept = r[~np.isnan(r)]
        s = np.std(kept, ddof=1) if kept.size > 1 else math.nan
        out["volatility"] = float(np.sqrt(p) * s)
        out["sharpe"] = float(np.sqrt(p) * mean_x / s) if s > 0 else math.nan
    down = np.minimum(x, 0.0) ** 2
    down = down[~np.isnan(down)]
    d = np.mean(down) if down.size else math.nan
    out["sortino"] = float(np.sqrt(p) * mean_x / np.sqrt(d)) if d > 0 else math.nan
    with np.errstate(all="ignore"):
        dd = equity / np.fmax.accumulate(equity) - 1
    dd = dd[~np.isnan(dd)]
    mdd = float(np.min(dd)) if dd.size else math.nan
    out["max_drawdown"] = mdd
    out["calmar"] = out["cagr"] / abs(mdd) if mdd < 0 and math.isfinite(out["cagr"]) else math.nan
    out["ruined"] = bool(np.any(equity <= 0))
    if out["ruined"]:
        out["cagr"] = -1.0
        out["calmar"] = -1 / abs(mdd) if mdd < 0 else math.nan
    return out


def backtest(times, tz, symbols, prices, weight_times, weight_tz, weight_symbols, weights, cfg):
    """prices: field -> S x B array over `symbols`; weights: one row per weight column. Returns a dict."""
    validate(cfg)
    missing = [n for n in weight_symbols if n not in symbols]
    if missing:
        raise Refused("No prices for symbols " + py_list(missing))
    if cfg["fill"] == "open" and "open" not in prices:
        raise Refused("fill='open' needs open prices; pass a Dataset/panels with open, or use fill='close'")
    # The panel holds the weights' symbols, in their order.
    rows = [list(symbols).index(n) for n in weight_symbols]
    prices = {k: v[rows] for k, v in prices.items()}
    symbols = list(weight_symbols)
    close = prices["close"]
    if (weight_tz is None) != (tz is None):
        raise Refused(f"Weights and prices use different time zone settings (weights: {weight_tz}, prices: {tz}). "
                      "Localize or convert one of them first.")
    times = np.asarray(times, dtype=np.int64)
    weight_times = np.asarray(weight_times, dtype=np.int64)
    missing = np.setdiff1d(weight_times, times)
    if missing.size:
        raise Refused(f"{missing.size} weight timestamp(s) are not in the price index (e.g. "
                      f"{', '.join(stamp(t, weight_tz) for t in missing[:3])}). Align weights to bar timestamps; "
                      "weekend or holiday rows would never trade.")
    if np.unique(weight_times).size != weight_times.size:
        raise Refused("cannot reindex on an axis with duplicate labels")

    B, S = times.size, len(symbols)
    bar_of_row = np.searchsorted(times, weight_times)
    signals = np.full((B, S), np.nan)
    signals[bar_of_row] = weights.T
    filled = np.count_nonzero(~np.isnan(weights), axis=0) if weights.size else np.zeros(weight_times.size, int)
    has_row = np.zeros(B, dtype=bool)
    partial = np.zeros(B, dtype=bool)
    has_row[bar_of_row] = filled >= 1
    partial[bar_of_row] = (filled >= 1) & (filled < len(weight_symbols))
    targets = np.where(np.isnan(signals), 0.0, signals)

    trade = rebalance_mask(times, tz, cfg["rebalance"]) & has_row
    C = np.ascontiguousarray(close.T)
    warnings = []
    if cfg["check_lookahead"]:
        leak = lookahead(signals, C, cfg["lag"])
        if leak:
            warnings.append(leak)
    n_partial = int(np.count_nonzero(partial & trade))
    if n_partial:
        warnings.append(f"{n_partial} weight row(s) have some empty cells next to filled ones. Empty cells were read "
                        "as weight 0, which sells those holdings. Use an all-empty row to hold everything.")
    p_year = cfg["periods_per_year"] or periods_per_year(times, tz)

    F = np.ascontiguousarray((prices["open"] if cfg["fill"] == "open" else close).T)
    ranged = cfg["slippage_range_frac"] != 0 and "high" in prices and "low" in prices
    if ranged:
        HL = np.ascontiguousarray((prices["high"] - prices["low"]).T)
    lag = cfg["lag"]
    held = np.zeros(S)
    last = np.full(S, np.nan)
    cash = float(cfg["initial_cash"])
    ruined = False
    book = Book(S)
    series = {k: np.zeros(B) for k in ("equity", "cash", "turnover", "commission", "slippage", "borrow")}
    positions = np.zeros((B, S))
    trades, trade_meta = [], []
    for b in range(B):
        if not ruined and b >= lag and trade[b - lag]:
            p = F[b]
            E = cash + running(held * np.where(np.isfinite(p), p, last))
            with np.errstate(all="ignore"):
                q = E * targets[b - lag] / p - held
                ok = np.isfinite(p) & (p > 0) & ~np.isnan(q) & (np.abs(q) > 1e-12)
            idx = np.nonzero(ok)[0]
            q, p = q[idx], p[idx]
            g = p * cfg["slippage_bps"] / 10000
            if ranged:
                hl = HL[b, idx]
                g = np.where(np.isfinite(hl) & (hl > 0), g + cfg["slippage_range_frac"] * hl, g)
            x = np.where(q > 0, p + g, p - g)
            held[idx] += q
            c = cfg["commission_fixed"] + cfg["commission_bps"] * (np.abs(q) * x) / 10000
            slip = np.abs(q * (x - p))
            series["commission"][b] = running(c)
            series["slippage"][b] = running(slip)
            book.fill(idx, q, x)
            trades.append(np.column_stack([q, p, x, q * x, c, slip]))
            trade_meta.append(np.column_stack([np.zeros_like(idx), idx, np.full(idx.size, times[b])]))
            cash = subtract_each(cash, q * x + c)
            traded = running(np.abs(p * q))
            series["turnover"][b] = traded / E if E != 0 else 0.0
        c = C[b]
        fin = np.isfinite(c)
        last[fin] = c[fin]
        if cfg["borrow_bps_annual"] != 0:
            fee = cfg["borrow_bps_annual"] * running(np.maximum(-held, 0.0) * last) / 10000 / p_year
            series["borrow"][b] = fee
            cash -= fee
        equity = cash + running(held * last)
        if equity <= 0 and not ruined:
            idx = np.nonzero(held != 0)[0]
            q, x = -held[idx], last[idx]
            book.fill(idx, q, x)
            trades.append(np.column_stack([q, x, x, x * q, np.zeros(idx.size), np.zeros(idx.size)]))
            trade_meta.append(np.column_stack([np.ones_like(idx), idx, np.full(idx.size, times[b])]))
            held[:] = 0.0
            warnings.append(f"Ruin: equity fell to zero or below on {stamp(times[b], tz)}. All positions were closed "
                            f"and trading stopped. Results after this date are not a recovery. Equity at that close: "
                            f"{equity:,.2f}.")
            cash, equity, ruined = 0.0, 0.0, True
        series["equity"][b] = equity
        series["cash"][b] = cash
        positions[b] = held

    stale = np.zeros((S, B + 2), dtype=np.int8)
    stale[:, 1:-1] = (positions.T != 0) & ~np.isfinite(close)
    edges = np.diff(stale, axis=1)
    for s in range(S):
        starts, ends = np.nonzero(edges[s] == 1)[0], np.nonzero(edges[s] == -1)[0]
        if starts.size == 0:
            continue
        longest = int(np.argmax(ends - starts))  # the first of equal runs
        best_len, best_start = int(ends[longest] - starts[longest]), int(starts[longest])
        if best_len > cfg["max_stale_bars"]:
            warnings.append(f"{symbols[s]} was held for {best_len} bars with no price (from "
                            f"{stamp(times[best_start], tz)}). It is valued at its last price; it may be delisted "
                            "or the data may be missing.")
    dead = []
    for s in range(S):
        priced = np.nonzero(np.isfinite(close[s]))[0]
        if priced.size == 0:
            continue
        lastb = int(priced[-1])
        if B - 1 - lastb >= 6 and int(times[-1]) - int(times[lastb]) > 431_999_999_999_999:
            shares = positions[lastb, s]
            if shares != 0 and not np.isnan(shares):
                dead.append((s, lastb, shares))

    eq = series["equity"]
    with np.errstate(all="ignore"):
        rets = np.zeros(B)
        if B > 1:
            rets[1:] = eq[1:] / eq[:-1] - 1
        rets = np.where(np.isnan(rets), 0.0, rets)
        value = positions * C
        value = np.where(np.isnan(value), 0.0, value)
        value = np.where(np.isinf(value), np.copysign(MAX, value), value)
        w = np.where(eq[:, None] == 0, np.nan, value / eq[:, None])
    whole = ~np.isnan(w).any(axis=1)
    gross = np.where(whole, np.sum(np.where(whole[:, None], np.abs(w), 0.0), axis=1), 0.0)
    net = np.where(whole, np.sum(np.where(whole[:, None], w, 0.0), axis=1), 0.0)
    for b in np.nonzero(~whole)[0]:
        kept = w[b][~np.isnan(w[b])]
        gross[b], net[b] = np.sum(np.abs(kept)), np.sum(kept)
    closed = np.array(book.closed, dtype=np.float64)
    return {
        "series": series, "returns": rets, "positions": positions, "weights": w, "gross": gross, "net": net,
        "trades": np.concatenate(trades) if trades else np.zeros((0, 6)),
        "trade_meta": np.concatenate(trade_meta).astype(np.int64) if trade_meta else np.zeros((0, 3), np.int64),
        "warnings": warnings, "dead": dead,
        "stats": stats(eq, closed, p_year, cfg["risk_free_rate"]),
    }


STAT_KEYS = ["total_return", "cagr", "volatility", "sharpe", "sortino", "max_drawdown", "calmar", "hit_rate",
             "avg_trade", "n_closed_trades", "periods_per_year", "ruined"]
SERIES_KEYS = ["equity", "returns", "cash", "turnover", "commission", "slippage", "borrow", "gross", "net"]


def main(case_dir):
    with open(os.path.join(case_dir, "case.json")) as f:
        case = json.load(f)
    S, B = len(case["symbols"]), len(case["times"])
    prices = {name: np.fromfile(os.path.join(case_dir, name + ".f64")).reshape(S, B) for name in case["fields"]}
    weights = np.fromfile(os.path.join(case_dir, "weights.f64")).reshape(len(case["weight_symbols"]),
                                                                          len(case["weight_times"]))
    out = os.path.join(case_dir, "out")
    os.makedirs(out, exist_ok=True)
    try:
        r = backtest(case["times"], case["tz"], case["symbols"], prices, case["weight_times"], case["weight_tz"],
                     case["weight_symbols"], weights, case["config"])
    except Refused as e:
        with open(os.path.join(out, "error.txt"), "w") as f:
            f.write(str(e))
        return
    series = dict(r["series"], returns=r["returns"], gross=r["gross"], net=r["net"])
    np.stack([series[k] for k in SERIES_KEYS]).tofile(os.path.join(out, "series.f64"))
    np.ascontiguousarray(r["positions"].T).tofile(os.path.join(out, "positions.f64"))
    np.ascontiguousarray(r["weights"].T).tofile(os.path.join(out, "weights.f64"))
    r["trades"].astype(np.float64).tofile(os.path.join(out, "trades.f64"))
    r["trade_meta"].tofile(os.path.join(out, "trades.i64"))
    np.array([float(r["stats"][k]) for k in STAT_KEYS]).tofile(os.path.join(out, "stats.f64"))
    np.array(r["dead"], dtype=np.float64).reshape(-1, 3).tofile(os.path.join(out, "dead.f64"))
    with open(os.path.join(out, "warnings.txt"), "w") as f:
        f.write("".join(w + "\n" for w in r["warnings"]))


if __name__ == "__main__":
    for case_dir in sys.argv[1:]:
        main(case_dir)
