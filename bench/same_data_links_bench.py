"""The same-data links of several datasets in one user's ledger folder, by
the number of datasets before each one and the number of symbols: each
dataset is that many random walks over one calendar of daily bars, so every
comparison with an earlier dataset runs to its end. Drives
build/bench/same-data-links (LedgerStore::link_same_data, the family and
links files written as the engine writes them) and prints the milliseconds
of each dataset's call, the cost per earlier dataset and per pair of
symbols, and the last dataset's call over the first's.

With --ahead MS the comparisons are worked out ahead, as the engine starts
them when the data is loaded, while the commit waits MS milliseconds (the
strategy's run); it then prints, per dataset, the milliseconds of the work
ahead and of what is left at the commit (which writes the family and links
files with a sync each), and the work ahead per earlier dataset.

    build/python/bin/python3.11 bench/same_data_links_bench.py [--symbols 50 100 200 400] [--datasets 10] [--ahead MS] [--build build]
"""
import argparse
import os
import subprocess
import tempfile

from timing import DEFAULT_BUILD


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symbols", type=int, nargs="+", default=[50, 100, 200, 400])
    parser.add_argument("--datasets", type=int, default=10)
    parser.add_argument("--rows", type=int, default=2520)
    parser.add_argument("--ahead", type=int, default=None)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "same-data-links")
    table, left = {}, {}
    for symbols in args.symbols:
        command = [program, None, str(symbols), str(args.datasets), str(args.rows)]
        if args.ahead is not None:
            command += ["plain", f"ahead={args.ahead}"]
        with tempfile.TemporaryDirectory() as folder:
            command[1] = os.path.join(folder, "ledger")
            out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        table[symbols] = [float(line.split()[2]) for line in out.splitlines()]
        if args.ahead is not None:
            left[symbols] = [float(line.split()[3]) for line in out.splitlines()]
    print(f"{args.datasets} datasets a run, {args.rows} daily bars, one calendar; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print("ms of each dataset's " + ("work ahead" if args.ahead is not None else "link_same_data")
          + ", by the datasets before it:")
    print(f"{'symbols':>8} " + " ".join(f"{k:>8}" for k in range(args.datasets)))
    for symbols, ms in table.items():
        print(f"{symbols:>8} " + " ".join(f"{v:>8.0f}" for v in ms))
    if args.ahead is not None:
        print(f"ms left at the commit, {args.ahead} ms after the data was loaded:")
        for symbols in args.symbols:
            print(f"{symbols:>8} " + " ".join(f"{v:>8.0f}" for v in left[symbols]))
    print(f"{'symbols':>8} {'per earlier dataset ms':>23} {'per symbol pair us':>19} {'last / first':>13}")
    for symbols, ms in table.items():
        earlier = sum(ms[k] - ms[0] for k in range(1, len(ms))) / sum(range(1, len(ms)))
        print(f"{symbols:>8} {earlier:>23.1f} {earlier * 1000 / symbols ** 2:>19.2f} {ms[-1] / ms[0]:>13.2f}")


if __name__ == "__main__":
    main()
