"""The row-order probe's links, offsets proposed by the sign-run index,
against the full count of every offset, on copies of Student-t markets with
clustered volatility in cents from $3 to $300 (qv-journal/ledger/
copy_corpus.h): rows shifted by 1, 5 or 300, the first 10 to 2,000 rows
dropped, files overlapping by 250 to 2,000 rows at either end, negated moves,
rounding to dimes, price noise of 0.002 to 0.010, symbols reordered, text of
5 or 6 digits and 32-bit floats, one or half of the symbols copied among
unrelated ones, and unrelated symbols of one market (pairwise correlation
about 0.5). Drives build/bench/same-data-recall and prints, by the number of
symbols and the overlap, how many cases the full count links, how many of
those the index misses, how many it links that the full count does not, and
the time of both ways.

    build/python/bin/python3.11 bench/same_data_recall_bench.py [--cases 1:700 5:700 400:70] [--seed 7] [--build build]
"""
import argparse
import os
import statistics
import subprocess

from timing import DEFAULT_BUILD


def group(kind, overlap):
    if kind == "correlated":
        return "correlated, no copy"
    if overlap < 500:
        return "overlap 250-499"
    return "overlap >= 500"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", nargs="+", default=["1:700", "5:700", "400:70"],
                        help="SYMBOLS:CASES, one run each")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "same-data-recall")
    rows = []
    for run in args.cases:
        symbols, cases = run.split(":")
        out = subprocess.run([program, symbols, cases, str(args.seed)], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            sym, kind, overlap, full, index, index_ms, full_ms, _cpu = line.split()
            rows.append((int(sym), group(kind, int(overlap)), int(full), int(index), float(index_ms), float(full_ms)))
    print(f"seed {args.seed}; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'symbols':>7} {'cases':<22} {'n':>5} {'full count links':>17} {'index misses':>13} "
          f"{'index extra':>12} {'index ms':>9} {'full ms':>8}")
    for key in sorted({(r[0], r[1]) for r in rows}):
        sel = [r for r in rows if (r[0], r[1]) == key]
        links = sum(r[2] for r in sel)
        missed = sum(1 for r in sel if r[2] and not r[3])
        extra = sum(1 for r in sel if r[3] and not r[2])
        print(f"{key[0]:>7} {key[1]:<22} {len(sel):>5} {links:>17} {missed:>13} {extra:>12} "
              f"{statistics.median(r[4] for r in sel):>9.1f} {statistics.median(r[5] for r in sel):>8.1f}")


if __name__ == "__main__":
    main()
