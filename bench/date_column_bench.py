"""Turning a 1,000,000-row date column into a time index: Quorvel's conversion
beside the runtime's pandas.to_datetime on the same cells, for ISO times with
and without a zone and for month-name dates.

    build/python/bin/python3.11 bench/date_column_bench.py [--rows N] [--build build]
"""
import argparse
import os
import subprocess
import tempfile

import pandas as pd
from timing import DEFAULT_BUILD, best_of



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    times = pd.date_range("2000-01-01", periods=args.rows, freq="min")
    forms = {
        "ISO, no zone": (times.strftime("%Y-%m-%d %H:%M:%S"), {}),
        "ISO with Z": (times.strftime("%Y-%m-%dT%H:%M:%SZ"), {}),
        "month names": (times.strftime("%b %d, %Y %H:%M"), {"format": "mixed"}),
    }
    program = os.path.join(args.build, "bench", "date-column")
    with tempfile.TemporaryDirectory() as tmp:
        for name, (cells, options) in forms.items():
            cells = list(cells)
            path = os.path.join(tmp, "cells.txt")
            with open(path, "w") as f:
                f.write("\n".join(cells) + "\n")
            ours = subprocess.run([program, path, str(args.repeat)], check=True, capture_output=True, text=True)
            secs, rows = ours.stdout.split()
            theirs = best_of(lambda: pd.to_datetime(cells, **options), args.repeat)
            print(f"{name:>14}: quorvel {float(secs):.3f} s, pandas.to_datetime {theirs:.3f} s ({rows} rows)")


if __name__ == "__main__":
    main()
