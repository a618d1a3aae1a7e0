"""Reading a Parquet price file: Quorvel's reader beside pandas' `read_parquet`
and pyarrow's `read_table`, each in a fresh process, the first read of the
process and the best of the later ones timed apart, with the CPU seconds of
all the process's threads beside the wall time (the least of the later reads).

    build/python/bin/python3.11 bench/parquet_read_bench.py [--rows 1000000 3000000] [--repeat 5] [--rounds 1]
        [--build BUILD] [--before OTHER_BUILD]

The file is the 8-column frame of market_data_bench.py (two text columns, five
numbers), written by pandas with Snappy compression. Ratios above 1 mean
Quorvel is slower. With --rounds N each side runs N times, in turns whose
order alternates, and each figure is the median over the rounds. With
--before, another build's reader runs in the same turns (its ratio too is
this build over it).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from market_data_bench import make_frame
from timing import DEFAULT_BUILD

# Run in a fresh interpreter, so that its first read warms a cold process as
# ours does; the imports are left out of the time.
REFERENCE = r"""
import json, sys, time
import pandas as pd
import pyarrow.parquet as pq
read = {"pandas": pd.read_parquet, "pyarrow": pq.read_table}[sys.argv[1]]
times, cpu = [], []
for _ in range(int(sys.argv[3])):
    t0, c0 = time.perf_counter(), time.process_time()
    read(sys.argv[2])
    times.append(time.perf_counter() - t0)
    cpu.append(time.process_time() - c0)
print(json.dumps({"first": times[0], "best": min(times[1:] or times),
                  "first_cpu": cpu[0], "best_cpu": min(cpu[1:] or cpu)}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, nargs="+", default=[1_000_000, 3_000_000])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=1, help="fresh processes of each side, in alternating turns")
    ap.add_argument("--build", default=DEFAULT_BUILD)
    ap.add_argument("--before", help="another build, whose reader runs beside this one")
    args = ap.parse_args()
    python = os.path.join(args.build, "python", "bin", "python3.11")
    readers = {"quorvel": os.path.join(args.build, "bench", "market-data-read")}
    if args.before:
        readers["before"] = os.path.join(args.before, "bench", "market-data-read")
    for program in (*readers.values(), python):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build it first")

    def ours(reader, path):
        out = subprocess.run([reader, path, str(args.repeat)], capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"{reader} failed on {path} ({out.returncode}): {out.stderr.strip()}")
        best, _rows, _cols, first, first_cpu, best_cpu = out.stdout.split()
        return {"first": float(first), "best": float(best), "first_cpu": float(first_cpu),
                "best_cpu": float(best_cpu)}

    def reference(library, path):
        out = subprocess.run([python, "-c", REFERENCE, library, path, str(args.repeat)], capture_output=True,
                             text=True)
        if out.returncode != 0:
            sys.exit(f"{library} failed on {path} ({out.returncode}): {out.stderr.strip()}")
        return json.loads(out.stdout)

    with tempfile.TemporaryDirectory() as tmp:
        for rows in args.rows:
            path = os.path.join(tmp, f"prices-{rows}.parquet")
            make_frame(rows).to_parquet(path)
            sides = {name: (lambda r=reader: ours(r, path)) for name, reader in readers.items()}
            sides["pandas"] = lambda: reference("pandas", path)
            sides["pyarrow"] = lambda: reference("pyarrow", path)
            runs = {name: [] for name in sides}
            loads = []
            for r in range(args.rounds):
                for name in (list(sides) if r % 2 == 0 else list(reversed(sides))):
                    runs[name].append(sides[name]())
                loads.append(os.getloadavg()[0])
            med = {name: {when: statistics.median(run[when] for run in runs[name]) for when in runs[name][0]}
                   for name in sides}
            q, pd_, pa_ = med["quorvel"], med["pandas"], med["pyarrow"]
            print(f"{rows} rows, {os.path.getsize(path) / 1e6:.1f} MB; first read of a process, best of the "
                  f"next {args.repeat - 1}" + (f"; medians of {args.rounds} rounds" if args.rounds > 1 else ""))
            print(f"load average {min(loads):.1f} to {max(loads):.1f} on {os.cpu_count()} cores")
            print("| read | quorvel | pandas | ratio | pyarrow | ratio |" + (" before | ratio |" if args.before else ""))
            for when in ("first", "best", "first_cpu", "best_cpu"):
                line = (f"| {when} | {q[when]:.3f} s | {pd_[when]:.3f} s | {q[when] / pd_[when]:.2f} "
                        f"| {pa_[when]:.3f} s | {q[when] / pa_[when]:.2f} |")
                if args.before:
                    line += f" {med['before'][when]:.3f} s | {q[when] / med['before'][when]:.2f} |"
                print(line)


if __name__ == "__main__":
    main()
