"""backtest.run of a 20-set grid over 500 symbols x 2,520 daily bars, through
the real engine in its sandbox, with each set's time split into the worker
run and the engine's side.

The split is read off the request's own progress notices, timed as they
arrive: a set's worker run is from "starting Python worker" to "reading
weights" (the worker's start, the data read, the strategy, its weights
written); the rest of the set until the next set's notice (or the reply) is
the engine's side: reading the weights back, the vectorized backtest and its
metrics, the journal append with its returns file and the trial ledger.
The request's start up to the first set's notice (the strategy's review, the
data load, its quality checks) is spread over the 20 sets and added to the
engine's side. One small request runs first, so that the sandbox self-test
and the runtime probe are not counted.

    build/python/bin/python3.11 bench/backtest_grid_bench.py [--sets 20] [--build build]
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from timing import DEFAULT_BUILD

STRATEGY = '''
def strategy(prices, lookback=20, top=50):
    momentum = prices.pct_change(lookback, fill_method=None)
    ranks = momentum.rank(axis=1, ascending=False)
    weights = (ranks <= top).astype("float64") / top
    return weights.fillna(0.0)
'''


def make_project(folder):
    rng = np.random.default_rng(8)
    bars, symbols = 2520, 500
    times = pa.array(np.datetime64("2015-01-02", "ns") + np.arange(bars) * np.timedelta64(1, "D"), pa.timestamp("ns"))
    closes = 100.0 * np.exp(np.cumsum(rng.normal(0.0003, 0.02, size=(bars, symbols)), axis=0))
    columns = {"timestamp": times}
    for j in range(symbols):
        columns[f"S{j:03d}"] = closes[:, j]
    pq.write_table(pa.table(columns), os.path.join(folder, "prices.parquet"))
    with open(os.path.join(folder, "momentum.py"), "w") as f:
        f.write(STRATEGY)
    with open(os.path.join(folder, "tiny.csv"), "w") as f:
        f.write("timestamp,close\n" + "".join("2015-01-%02d,%d\n" % (d, 100 + d) for d in range(1, 21)))


def timed_request(eng, rid, params, trust):
    """(reply, [(arrival time, message, fraction)]) with the send time first."""
    notices = [(time.perf_counter(), "sent", None)]
    eng.request("backtest.run", id=rid, params=params, trust=trust)
    while True:
        msg = eng.recv(timeout=1800)
        now = time.perf_counter()
        if msg.get("method") == "$/progress":
            notices.append((now, msg["params"]["message"], msg["params"]["fraction"]))
            continue
        notices.append((now, "reply", None))
        if "error" in msg:
            raise SystemExit("backtest.run failed: %s %s" % (msg["error"]["code"], msg["error"]["message"]))
        return msg["result"], notices


def split(notices):
    """Per set: (worker run, engine side) seconds, and the request's start."""
    starts = [i for i, (_, m, _) in enumerate(notices) if m.startswith("parameter set")]
    first = notices[starts[0]][0] - notices[0][0]
    rows = []
    for k, i in enumerate(starts):
        end = notices[starts[k + 1]][0] if k + 1 < len(starts) else notices[-1][0]
        marks = {m: t for t, m, _ in notices[i:(starts[k + 1] if k + 1 < len(starts) else len(notices))]}
        worker = marks["reading weights"] - marks["starting Python worker"]
        rows.append((worker, (end - notices[i][0]) - worker))
    return rows, first


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sets", type=int, default=20)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    args = parser.parse_args()
    os.environ["QV_BUILD_DIR"] = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
    from qvtest.engine import EngineProcess

    with EngineProcess() as eng:
        root = os.path.realpath(os.path.join(eng.home, "proj"))
        os.mkdir(root)
        make_project(root)
        eng.request("project.open", id=1, params={"path": root}, caller="user")
        assert eng.recv(timeout=60)["result"]["path"] == root
        trust = {"caller": "user", "root": root, "expected_sha256": None, "module_sha256": None,
                 "runtime_outside_project": False}
        base = {"file": "momentum.py", "entry": "strategy", "no_ask": False}
        timed_request(eng, 2, dict(base, data_path="tiny.csv", grid={"lookback": [1, 2]}), trust)
        grid = {"lookback": list(range(5, 5 + args.sets))}
        reply, notices = timed_request(eng, 3, dict(base, data_path="prices.parquet", grid=grid), trust)
        assert reply["stopped"] is None and len(reply["runs"]) == args.sets, reply["stopped"]
        rows, first = split(notices)

    n = len(rows)
    worker = statistics.median(w for w, _ in rows)
    engine = statistics.median(e for _, e in rows) + first / n
    print(f"{n} sets over 500 symbols x 2,520 bars, whole request {notices[-1][0] - notices[0][0]:.2f} s")
    print(f"request start (review, load, quality) {first * 1000:.0f} ms, {first / n * 1000:.0f} ms a set")
    print(f"{'per set (median)':<28} {'ms':>8}")
    print(f"{'worker run':<28} {worker * 1000:>8.0f}")
    print(f"{'engine side':<28} {engine * 1000:>8.0f}")
    print(f"engine side / worker run: {engine / worker:.3f} (target at most 0.200)")


if __name__ == "__main__":
    main()
