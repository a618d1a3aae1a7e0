"""backtest.run on several different wide price files of one calendar, one
after another in one user's ledgers, through the real engine: each file's
first backtest also compares it with every file backtested before it (the
same-data links), so the tenth pays for nine earlier datasets.

Every file holds other random walks over the same 2,520 daily bars, so no
two are the same data and every comparison runs to its end. Prints each
file's request time (wall and the engine's own CPU) and the last file's
over the first's.

    build/python/bin/python3.11 bench/same_data_backtest_bench.py [--files 10] [--symbols 400] [--build build]
"""
import argparse
import os
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from backtest_grid_bench import STRATEGY  # the same momentum strategy
from timing import DEFAULT_BUILD, use_build

BARS = 2520


def write_prices(path, symbols, seed, bars=BARS):
    rng = np.random.default_rng(seed)
    times = pa.array(np.datetime64("2015-01-02", "ns") + np.arange(bars) * np.timedelta64(1, "D"), pa.timestamp("ns"))
    closes = 100.0 * np.exp(np.cumsum(rng.normal(0.0003, 0.02, size=(bars, symbols)), axis=0))
    columns = {"timestamp": times}
    for j in range(symbols):
        columns[f"S{j:03d}"] = closes[:, j]
    pq.write_table(pa.table(columns), path)


def engine_cpu(pid):
    """The engine's own CPU seconds so far (its threads, not its children)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def backtest(eng, rid, params, trust):
    eng.request("backtest.run", id=rid, params=params, trust=trust)
    while True:
        msg = eng.recv(timeout=3600)
        if msg.get("method") == "$/progress":
            continue
        if "error" in msg:
            raise SystemExit("backtest.run failed: %s %s" % (msg["error"]["code"], msg["error"]["message"]))
        return msg["result"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=10)
    parser.add_argument("--symbols", type=int, default=400)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    args = parser.parse_args()
    use_build(args.build)
    from qvtest.engine import EngineProcess

    with EngineProcess() as eng:
        root = os.path.realpath(os.path.join(eng.home, "proj"))
        os.mkdir(root)
        for k in range(args.files):
            write_prices(os.path.join(root, f"prices{k}.parquet"), args.symbols, 100 + k)
        with open(os.path.join(root, "momentum.py"), "w") as f:
            f.write(STRATEGY)
        write_prices(os.path.join(root, "tiny.parquet"), 1, 99, bars=20)
        eng.request("project.open", id=1, params={"path": root}, caller="user")
        assert eng.recv(timeout=60)["result"]["path"] == root
        trust = {"caller": "user", "root": root, "expected_sha256": None, "module_sha256": None,
                 "runtime_outside_project": False}
        base = {"file": "momentum.py", "entry": "strategy", "no_ask": False, "params": {"lookback": 20}}
        # The sandbox self-test, the runtime probe and the first Parquet read
        # in a worker are paid here, not by file 1.
        backtest(eng, 2, dict(base, data_path="tiny.parquet"), trust)
        rows = []
        for k in range(args.files):
            start, cpu = time.perf_counter(), engine_cpu(eng.proc.pid)
            backtest(eng, 10 + k, dict(base, data_path=f"prices{k}.parquet"), trust)
            rows.append((time.perf_counter() - start, engine_cpu(eng.proc.pid) - cpu))

    print(f"{args.files} different files of {args.symbols} symbols x {BARS} daily bars, one calendar; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'file':>4} {'earlier':>7} {'wall s':>8} {'engine CPU s':>13}")
    for k, (wall, cpu) in enumerate(rows):
        print(f"{k + 1:>4} {k:>7} {wall:>8.2f} {cpu:>13.2f}")
    print(f"file {args.files} / file 1: {rows[-1][0] / rows[0][0]:.2f} wall, {rows[-1][1] / rows[0][1]:.2f} CPU "
          f"(target at most 1.30 wall)")


if __name__ == "__main__":
    main()
