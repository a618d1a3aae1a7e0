"""One large backtest.run set at two sizes, 2x cells apart, through the real
engine in its sandbox: whether the engine's side grows linearly in cells and
how much memory it takes a cell.

A wide Parquet file of daily closes (999 symbols; 12,600 and 25,200 bars by
default, 12.6 M and 25.2 M cells) and a sign-of-momentum strategy, so most
symbols trade often. Each size runs in a fresh engine on a fresh project,
after one small request that takes the sandbox self-test and the runtime probe
off the count. The set is split by its progress notices: before the worker
(the review, the load and its quality checks, the price panel, handing the
data to the run folder) up to "starting Python worker", the worker run up to
"reading weights", and after it up to the reply (the weights read back, the
backtest and its metrics, the journal line with its returns file, the trial
ledger). The engine's side is before + after.

Memory is the engine's peak resident size (VmHWM, reset just before the
request) less its resident size at that moment, a cell; "beyond the inputs"
also takes off the bytes of the data file and of the weights the worker
hands back (8 bytes a cell and a time a bar), which the engine reads whole.

The other side is what a user would run instead (bench/big_run_pandas.py):
the same data file read with pandas, the same strategy file, and its P&L
vectorized, in a fresh process once pandas is imported, its peak measured the
same way (VmHWM reset before it reads the file, less its resident size then)
and less the same inputs.

Targets: the engine side at most 2.2x for 2x cells, at most 60 B a cell
beyond the inputs, and at most 1.5x the pandas script's.

    build/python/bin/python3.11 bench/big_run_bench.py [--symbols 999 --bars 25200] [--build build]
        [--keep DIR]

--keep writes, per size, the reply (run id and timings masked), the journal
line, the returns file and the ledger line into DIR, for comparing two builds.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

from backtest_grid_bench import DescendantCpu, open_project, timed_request
from timing import DEFAULT_BUILD

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from qvtest.big_run import DATA, SMALL, input_bytes, make_project, peak_of, run_params  # noqa: E402


def phases(notices):
    """(before, worker, after) in wall seconds and the engine's own CPU
    seconds before and after the worker."""
    marks = {m: (t, c) for t, m, c in notices}
    (t0, c0), (t1, c1) = marks["sent"], marks["starting Python worker"]
    (t2, c2), (t3, c3) = marks["reading weights"], marks["reply"]
    return (t1 - t0, t2 - t1, t3 - t2), (c1[0] - c0[0], c3[0] - c2[0])


# What differs between two runs of one build: ids, clocks, nonces and the
# chain links that cover them.
VOLATILE = {"run_id", "duplicate_of", "ts", "prev", "head_nonce", "nonce", "rec_unix"}


def masked(value):
    if isinstance(value, dict):
        return {k: "*" if k in VOLATILE else masked(v) for k, v in value.items()}
    if isinstance(value, list):
        return [masked(v) for v in value]
    return value


def keep_outputs(root, home, reply, folder):
    """The reply, the run's journal line and returns file, and its dataset's
    ledger files, with what differs between runs masked."""
    os.makedirs(folder, exist_ok=True)

    def write_json(name, value):
        with open(os.path.join(folder, name), "w") as f:
            f.write(json.dumps(masked(value), sort_keys=True, indent=1) + "\n")

    write_json("reply.json", reply)
    journal = os.path.join(root, ".quorvel", "journal")
    with open(os.path.join(journal, "journal.jsonl")) as f:
        write_json("journal-line.json", json.loads(f.read().splitlines()[-1]))
    shutil.copy(os.path.join(journal, "returns", reply["run_id"] + ".parquet"), os.path.join(folder, "returns.parquet"))
    ledger = os.path.join(home, ".config", "quorvel", "ledger", reply["data_fingerprint"].split(":", 1)[1])
    with open(ledger + ".jsonl") as f:
        write_json("ledger-lines.json", [json.loads(line) for line in f.read().splitlines()])
    for ext in (".ref", ".fam", ".links"):
        if os.path.exists(ledger + ext):
            shutil.copy(ledger + ext, os.path.join(folder, "ledger" + ext))


def pandas_peak(root):
    """The pandas script's peak resident bytes on the project's data."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "big_run_pandas.py")
    out = subprocess.run([sys.executable, script, os.path.join(root, DATA), os.path.join(root, "momentum.py")],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout)["peak"]


def one_size(symbols, bars, keep):
    from qvtest.engine import EngineProcess  # after main set QV_BUILD_DIR

    with EngineProcess() as eng:
        root, trust = open_project(eng, lambda folder: make_project(folder, symbols, bars))
        below = DescendantCpu(eng.proc.pid)
        below.start()
        timed_request(eng, 2, run_params(SMALL), trust, below)
        (reply, notices), peak = peak_of(
            eng, root, lambda: timed_request(eng, 3, run_params(DATA), trust, below))
        below.stop.set()
        inputs = input_bytes(root, symbols, bars)
        script = pandas_peak(root)
        if keep:
            keep_outputs(root, eng.home, reply, os.path.join(keep, f"{symbols}x{bars}"))
    wall, cpu = phases(notices)
    return {"cells": symbols * bars, "wall": wall, "cpu": cpu, "peak": peak, "inputs": inputs, "pandas": script}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symbols", type=int, default=999)
    parser.add_argument("--bars", type=int, default=25200, help="the larger size; the smaller has half")
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--keep", help="a folder for the outputs of both sizes")
    args = parser.parse_args()
    os.environ["QV_BUILD_DIR"] = os.path.abspath(args.build)
    started = time.perf_counter()
    small = one_size(args.symbols, args.bars // 2, args.keep)
    large = one_size(args.symbols, args.bars, args.keep)
    print(f"{args.symbols} symbols x {args.bars // 2:,} and {args.bars:,} bars, "
          f"{time.perf_counter() - started:.0f} s in all, load average {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} cores ({os.path.abspath(args.build)})")
    print(f"{'cells':>12} {'before s':>9} {'worker s':>9} {'after s':>8} {'engine s':>9} {'engine CPU s':>13} "
          f"{'peak B/cell':>12} {'beyond inputs':>14} {'pandas beyond':>14} {'ratio':>6}")
    for r in (small, large):
        before, worker, after = r["wall"]
        print(f"{r['cells']:>12,} {before:>9.2f} {worker:>9.2f} {after:>8.2f} {before + after:>9.2f} "
              f"{sum(r['cpu']):>13.2f} {r['peak'] / r['cells']:>12.1f} "
              f"{(r['peak'] - r['inputs']) / r['cells']:>14.1f} {(r['pandas'] - r['inputs']) / r['cells']:>14.1f} "
              f"{(r['peak'] - r['inputs']) / (r['pandas'] - r['inputs']):>5.2f}x")
    ratio = (large["wall"][0] + large["wall"][2]) / (small["wall"][0] + small["wall"][2])
    print(f"engine side, 2x cells: {ratio:.2f}x wall, {sum(large['cpu']) / sum(small['cpu']):.2f}x CPU "
          f"(target at most 2.2x)")
    print(f"peak beyond the inputs at {large['cells']:,} cells: "
          f"{(large['peak'] - large['inputs']) / large['cells']:.1f} B a cell (target at most 60), the pandas script "
          f"{(large['pandas'] - large['inputs']) / large['cells']:.1f}: "
          f"{(large['peak'] - large['inputs']) / (large['pandas'] - large['inputs']):.2f}x (target at most 1.5x)")


if __name__ == "__main__":
    main()
