"""The vectorized backtest on one panel of target weights, three ways in one
run: Quorvel's engine (qv-engine, through bench/engine-backtest), the same
computation in numpy (the tests' reference, qv-engine/testdata/numpy_engine.py)
and vectorbt's Portfolio.from_orders with target-percent sizing.

The panel: random-walk prices with a few missing cells, and a daily
cross-sectional momentum book (20-bar return ranked; the top 10 % long and the
bottom 10 % short, equal weights), so most held symbols trade every bar. The
engine and numpy run the lab's settings (fill at the next bar's open, lag 1,
commission and slippage in basis points, the look-ahead screen on); vectorbt
gets the weights shifted one bar, filled at the open, with the same fees and
slippage. vectorbt charges no borrow fee, so the borrow rate is 0 for all three.

Memory: the engine's peak resident size above its loaded inputs; for numpy and
vectorbt the peak of the allocations their call makes (tracemalloc, in a
separate, untimed run).

Rounds: with --rounds N each round runs the engine program in a fresh
process (its first run is a user's first backtest), then, given --other
BUILD, that build's program the same way, then numpy once; the medians and
the spread of the rounds are printed, and each round's own ratio, since
numpy's time moves with the machine's load as much as the engine's.

Run with the benchmark environment (scripts/bench-setup.sh), which has
vectorbt and the runtime's numpy:
  build/python-bench/bin/python3.11 bench/engine_backtest_bench.py [--symbols 500 --bars 2520] [--cap]
  ... --bars 25200 --rounds 5 --other /work/main/build --no-vectorbt
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc

import numpy as np
import pandas as pd
from timing import DEFAULT_BUILD, best_of

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "qv-engine", "testdata"))
import numpy_engine  # noqa: E402

CAP_CELLS = 50_000_000
COMMISSION_BPS, SLIPPAGE_BPS, BORROW_BPS = 1.0, 2.0, 0.0


def make_panel(symbols, bars, seed=7):
    rng = np.random.default_rng(seed)
    close = 100 * np.exp(np.cumsum(rng.normal(0.0002, 0.02, (symbols, bars)), axis=1))
    open_ = np.empty_like(close)
    open_[:, 0] = close[:, 0]
    open_[:, 1:] = close[:, :-1] * (1 + rng.normal(0, 0.003, (symbols, bars - 1)))
    gaps = rng.random((symbols, bars)) < 0.002
    close[gaps] = np.nan
    open_[gaps] = np.nan
    momentum = np.full_like(close, np.nan)
    momentum[:, 20:] = close[:, 20:] / close[:, :-20] - 1
    rank = pd.DataFrame(momentum.T).rank(axis=1, pct=True).to_numpy().T
    k = 1 / max(1, round(symbols * 0.1))
    weights = np.where(rank > 0.9, k, np.where(rank <= 0.1, -k, 0.0))
    weights[:, :20] = np.nan
    # Hourly stamps keep 100,000 bars within the nanosecond range; the bars per year are set, not inferred.
    times = (np.datetime64("2000-01-03") + np.arange(bars) * np.timedelta64(1, "h")).astype("datetime64[ns]")
    return times.astype(np.int64), close, open_, weights


def write_inputs(workdir, times, close, open_, weights):
    symbols, bars = close.shape
    with open(os.path.join(workdir, "meta.txt"), "w") as f:
        f.write(f"{symbols} {bars} {COMMISSION_BPS} {SLIPPAGE_BPS} {BORROW_BPS} 1\n")
    times.tofile(os.path.join(workdir, "times.i64"))
    for name, values in (("close", close), ("open", open_), ("weights", weights)):
        np.ascontiguousarray(values).tofile(os.path.join(workdir, name + ".f64"))


def engine(build, workdir, repeat):
    """One fresh process of the build's engine program on the written inputs."""
    program = os.path.join(build, "bench", "engine-backtest")
    out = subprocess.run([program, workdir, str(repeat)], check=True, capture_output=True, text=True)
    ours = json.loads(out.stdout)
    # A build from before the first run's field gives it with --repeat 1 as its best.
    ours.setdefault("first_seconds", ours["seconds"])
    return ours


def agrees(ours, reference):
    return (float.fromhex(ours["final_equity"]) == reference["series"]["equity"][-1]
            and float.fromhex(ours["sharpe"]) == reference["stats"]["sharpe"]
            and ours["trades"] == len(reference["trades"]))


def spread(values, digits=3):
    return f"median {statistics.median(values):.{digits}f} ({min(values):.{digits}f} to {max(values):.{digits}f})"


def numpy_version(times, close, open_, weights):
    symbols = [f"S{s}" for s in range(close.shape[0])]
    cfg = dict(periods_per_year=252.0, fill="open", rebalance="every", initial_cash=100000.0, lag=1,
               commission_bps=COMMISSION_BPS, commission_fixed=0.0, slippage_bps=SLIPPAGE_BPS,
               slippage_range_frac=0.0, borrow_bps_annual=BORROW_BPS, risk_free_rate=0.0, max_stale_bars=5,
               check_lookahead=True)
    return numpy_engine.backtest(times, None, symbols, {"close": close, "open": open_}, times, None, symbols,
                                 weights, cfg)


def vectorbt_version(close_df, open_df, size_df):
    import vectorbt as vbt
    return vbt.Portfolio.from_orders(
        close_df, size=size_df, size_type="targetpercent", price=open_df, direction="both",
        fees=COMMISSION_BPS / 1e4, slippage=SLIPPAGE_BPS / 1e4, init_cash=100000.0, cash_sharing=True,
        group_by=True, call_seq="auto", freq="1h")


def traced_peak_mb(fn):
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1] / 2**20
    finally:
        tracemalloc.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--symbols", type=int, default=500)
    ap.add_argument("--bars", type=int, default=2520)
    ap.add_argument("--cap", action="store_true", help=f"{CAP_CELLS:,} weight cells: 500 symbols x 100,000 bars")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    ap.add_argument("--no-vectorbt", action="store_true")
    ap.add_argument("--rounds", type=int, default=1, help="fresh engine processes and numpy runs, in turns")
    ap.add_argument("--other", help="another build whose engine program runs in the same turns (main's)")
    args = ap.parse_args()
    if args.cap:
        args.symbols, args.bars = 500, CAP_CELLS // 500
    times, close, open_, weights = make_panel(args.symbols, args.bars)
    cells = close.size
    print(f"{args.symbols} symbols x {args.bars} bars ({cells:,} weight cells); best of {args.repeat} in each "
          f"engine process; {args.rounds} round(s) in turns")

    rounds, reference, same = [], None, True
    with tempfile.TemporaryDirectory() as tmp:
        write_inputs(tmp, times, close, open_, weights)
        for r in range(args.rounds):
            ours = engine(args.build, tmp, args.repeat)
            theirs = engine(args.other, tmp, args.repeat) if args.other else None
            start = time.perf_counter()
            numpy_result = numpy_version(times, close, open_, weights)
            np_round = time.perf_counter() - start
            reference = reference or numpy_result
            same = same and agrees(ours, reference) and (theirs is None or agrees(theirs, reference))
            rounds.append((ours, theirs, np_round))
            line = (f"round {r + 1}: engine first run {ours['first_seconds']:.3f} s, numpy {np_round:.3f} s: "
                    f"{np_round / ours['first_seconds']:.1f}x")
            if theirs:
                line += f"; other build {theirs['first_seconds']:.3f} s: {np_round / theirs['first_seconds']:.1f}x"
            print(f"{line} (load {os.getloadavg()[0]:.1f})", flush=True)
    ours = rounds[0][0]
    np_times = [n for _, _, n in rounds]
    np_seconds = statistics.median(np_times)
    best = statistics.median([o["seconds"] for o, _, _ in rounds])
    rows = [("quorvel qv-engine", best, statistics.median([o["peak_mb"] - o["loaded_mb"] for o, _, _ in rounds]))]
    rows.append(("numpy (same computation)", np_seconds, traced_peak_mb(lambda: numpy_version(times, close, open_, weights))))

    if not args.no_vectorbt:
        index = pd.DatetimeIndex(times)
        close_df = pd.DataFrame(close.T, index=index)
        open_df = pd.DataFrame(open_.T, index=index).fillna(close_df)
        size_df = pd.DataFrame(weights.T, index=index).shift(1)
        small = slice(0, 50)
        vectorbt_version(close_df.iloc[small], open_df.iloc[small], size_df.iloc[small])  # compile once
        vbt_seconds = best_of(lambda: vectorbt_version(close_df, open_df, size_df), args.repeat)
        rows.append(("vectorbt Portfolio.from_orders (targetpercent)", vbt_seconds,
                     traced_peak_mb(lambda: vectorbt_version(close_df, open_df, size_df))))

    print(f"engine and numpy agree bit for bit (final equity, Sharpe, trade count), every round: {same}")
    print(f"engine trades: {ours['trades']:,}; one pass over the weights: {ours['one_pass_seconds'] * 1e3:.1f} ms "
          f"({cells * 8 / ours['one_pass_seconds'] / 1e9:.1f} GB/s); engine / one pass: "
          f"{ours['seconds'] / ours['one_pass_seconds']:.1f}x")
    firsts = [o["first_seconds"] for o, _, _ in rounds]
    print(f"engine's first run in a fresh process: {spread(firsts)} s; numpy {spread(np_times)} s; "
          f"ratio {spread([n / o['first_seconds'] for o, _, n in rounds], 1)}x; "
          f"best of {args.repeat} in a process: {np_seconds / best:.1f}x")
    if args.other:
        theirs_first = [t["first_seconds"] for _, t, _ in rounds]
        print(f"other build's first run: {spread(theirs_first)} s; ratio "
              f"{spread([n / t['first_seconds'] for _, t, n in rounds], 1)}x; "
              f"this build / other: {statistics.median(firsts) / statistics.median(theirs_first):.2f}")
    print("| implementation | seconds | vs engine | memory (MB) |")
    print("|---|---|---|---|")
    for name, seconds, mb in rows:
        print(f"| {name} | {seconds:.3f} | {seconds / best:.1f}x | {mb:,.0f} |")


if __name__ == "__main__":
    main()
