"""Reading a 1,000,000-row, 8-column price file: Quorvel's readers beside the
runtime's pandas and pyarrow, on the same CSV and the same data as Parquet.

    build/python/bin/python3.11 bench/market_data_bench.py [--rows N] [--build build]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd
import pyarrow.csv
import pyarrow.parquet as pq
from timing import DEFAULT_BUILD, best_of


def make_frame(rows, seed=1):
    rng = np.random.default_rng(seed)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, rows)))
    return pd.DataFrame({
        "timestamp": pd.date_range("2000-01-01", periods=rows, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "symbol": rng.choice(["AAPL", "MSFT", "GOOG", "AMZN", "META"], rows),
        "open": np.round(close * (1 + rng.normal(0, 0.001, rows)), 4),
        "high": np.round(close * 1.005, 4),
        "low": np.round(close * 0.995, 4),
        "close": np.round(close, 4),
        "volume": rng.integers(100, 1_000_000, rows),
        "vwap": np.round(close * (1 + rng.normal(0, 0.0005, rows)), 6),
    })



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    reader = os.path.join(args.build, "bench", "market-data-read")

    with tempfile.TemporaryDirectory() as tmp:
        frame = make_frame(args.rows)
        csv_path = os.path.join(tmp, "prices.csv")
        parquet_path = os.path.join(tmp, "prices.parquet")
        frame.to_csv(csv_path, index=False)
        frame.to_parquet(parquet_path)
        print(f"{args.rows} rows x {frame.shape[1]} columns; CSV {os.path.getsize(csv_path) / 1e6:.1f} MB, "
              f"Parquet {os.path.getsize(parquet_path) / 1e6:.1f} MB; best of {args.repeat}")

        def ours(path):
            out = subprocess.run([reader, path, str(args.repeat)], capture_output=True, text=True)
            if out.returncode != 0:
                sys.exit(f"{reader} failed on {path} ({out.returncode}): {out.stderr.strip()}")
            return float(out.stdout.split()[0])

        results = [
            ("CSV", "quorvel qv::table::read_csv_bytes", ours(csv_path)),
            ("CSV", "pandas.read_csv (C engine)", best_of(lambda: pd.read_csv(csv_path), args.repeat)),
            ("CSV", "pyarrow.csv.read_csv (threads)", best_of(lambda: pyarrow.csv.read_csv(csv_path), args.repeat)),
        ]
        results += [
            ("Parquet", "quorvel qv::table::read_parquet_bytes", ours(parquet_path)),
            ("Parquet", "pandas.read_parquet", best_of(lambda: pd.read_parquet(parquet_path), args.repeat)),
            ("Parquet", "pyarrow.parquet.read_table", best_of(lambda: pq.read_table(parquet_path), args.repeat)),
        ]
        for fmt, name, secs in results:
            print(f"| {fmt} | {name} | {secs:.3f} s |")


if __name__ == "__main__":
    main()
