"""One trial recorded on a 1,000,000-row price file (the data identity
included) beside reading that file once with Quorvel's own loader.

    build/python/bin/python3.11 bench/ledger_record_bench.py [--rows N] [--build build]
"""
import argparse
import os
import subprocess
import tempfile

import numpy as np
import pandas as pd
from timing import DEFAULT_BUILD


def make_frame(rows, seed=1):
    rng = np.random.default_rng(seed)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.001, rows)))
    return pd.DataFrame({
        "timestamp": pd.date_range("2000-01-01", periods=rows, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "open": np.round(close * (1 + rng.normal(0, 0.0005, rows)), 4),
        "high": np.round(close * 1.002, 4),
        "low": np.round(close * 0.998, 4),
        "close": np.round(close, 4),
        "volume": rng.integers(100, 1_000_000, rows),
    })


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    program = os.path.join(args.build, "bench", "ledger-record")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "prices.csv")
        make_frame(args.rows).to_csv(path, index=False)
        out = subprocess.run([program, path, tmp, str(args.repeat)], check=True, capture_output=True, text=True)
        load_ms, first_ms, later_ms, same_ms = map(float, out.stdout.split())
        print(f"{args.rows} rows, CSV {os.path.getsize(path) / 1e6:.1f} MB; best of {args.repeat}")
        print(f"| reading the file once (qv-data loader) | {load_ms:.1f} ms | 1.00 |")
        print(f"| first trial: identity and a new ledger | {first_ms:.1f} ms | {first_ms / load_ms:.2f} |")
        print(f"| later trial: finding the ledger, one line | {later_ms:.1f} ms | {later_ms / load_ms:.2f} |")
        print(f"| later trial of the same request | {same_ms:.1f} ms | {same_ms / load_ms:.2f} |")


if __name__ == "__main__":
    main()
