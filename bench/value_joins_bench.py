"""Value joins of two 1,000,000-row datasets (the same values at other time
stamps) with 1 and with 8 threads: eight slices searched one by one, and one
slice searched as a whole.

    build/python/bin/python3.11 bench/value_joins_bench.py [--rows N] [--repeat R] [--build build]
"""
import argparse
import os
import subprocess

from timing import DEFAULT_BUILD


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    program = os.path.join(args.build, "bench", "value-joins")
    out = subprocess.run([program, str(args.rows), str(args.repeat), "1", "8"], check=True, capture_output=True,
                         text=True)
    times = {}
    for line in out.stdout.split("\n"):
        if line:
            case, threads, ms, joined = line.split()
            times[(case, int(threads))] = (float(ms), joined == "1")
    print(f"{args.rows} rows on each side; best of {args.repeat}")
    print("| search | 1 thread | 8 threads | speed-up | joined |")
    for case in ("slices", "whole"):
        one, joined = times[(case, 1)]
        eight, _ = times[(case, 8)]
        print(f"| {case} | {one:.0f} ms | {eight:.0f} ms | {one / eight:.2f} | {joined} |")


if __name__ == "__main__":
    main()
