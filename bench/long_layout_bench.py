"""Loading a long-layout price file: the same number of rows as one symbol and
split over many symbols, through Quorvel's whole loader, so that the cost of
splitting by symbol shows (it should stay close to one symbol's).

    build/python/bin/python3.11 bench/long_layout_bench.py [--bars 2520] [--symbols 500 1000] [--build BUILD]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd
from timing import DEFAULT_BUILD


def long_frame(symbols, rows, seed=3):
    rng = np.random.default_rng(seed)
    per = rows // symbols
    # Minute bars: one symbol's million rows would run past pandas' last day.
    dates = pd.date_range("2000-01-03", periods=per, freq="min").strftime("%Y-%m-%d %H:%M:%S")
    return pd.DataFrame({
        "date": np.tile(dates, symbols),
        "symbol": np.repeat([f"S{i:04d}" for i in range(symbols)], per),
        "close": 100 + rng.standard_normal(per * symbols).cumsum() * 0.01,
        "volume": rng.integers(1, 10_000, per * symbols),
    })


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bars", type=int, default=2520)
    ap.add_argument("--symbols", type=int, nargs="+", default=[500, 1000])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    program = os.path.join(args.build, "bench", "market-data-read")

    def load(path):
        out = subprocess.run([program, path, str(args.repeat), "--load"], capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"{program} failed on {path} ({out.returncode}): {out.stderr.strip()}")
        secs, rows, symbols = out.stdout.split()
        return float(secs), int(rows), int(symbols)

    with tempfile.TemporaryDirectory() as tmp:
        for symbols in args.symbols:
            rows = symbols * args.bars
            times = {}
            for n in (1, symbols):
                path = os.path.join(tmp, f"long-{n}.csv")
                long_frame(n, rows).to_csv(path, index=False)
                secs, got_rows, got_symbols = load(path)
                if got_rows != rows or got_symbols != n:
                    sys.exit(f"{path}: loaded {got_rows} rows of {got_symbols} symbols, expected {rows} of {n}")
                times[n] = secs
            print(f"{rows} rows: 1 symbol {times[1]:.3f} s, {symbols} symbols {times[symbols]:.3f} s "
                  f"(ratio {times[symbols] / times[1]:.2f}, best of {args.repeat})")


if __name__ == "__main__":
    main()
