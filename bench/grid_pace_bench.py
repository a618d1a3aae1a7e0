"""Grids against what a user would run instead, through the real engine in
its sandbox, two builds in turns:

- pool: 1,000 sets in five backtest.run requests of 200 sets, one after
  another in one fresh engine, over 100 symbols x 2,520 daily bars, against a
  pandas pool of one process per core running the same strategy and a
  vectorized P&L of its weights (each process reads the file once).
- loop: a 200-set grid on 10 symbols against one pandas process looping the
  same sets.

Each engine is fresh, with a fresh home and project, and its first small
request (the sandbox self-test, the runtime probe) is not counted. The
rounds alternate the builds (this one and --other), each round timing the
pandas side too; every figure is given with the load average beside it, and
each engine side with the engine process's own CPU and the cores the machine
as a whole kept busy meanwhile (the workers, everything else running), so
that a round's figure can be read under another's load.

    build/python/bin/python3.11 bench/grid_pace_bench.py --other ../base/build [--rounds 2] [--part pool|loop|both]
"""
import argparse
import os
import statistics
import time
from concurrent.futures import ProcessPoolExecutor

import pyarrow.parquet as pq
from timing import DEFAULT_BUILD, use_build, wide_closes
from verdict_checks_bench import WIDE

BARS = 2520
TINY = "timestamp,close\n" + "".join("2015-01-%02d,%d\n" % (d, 100 + d) for d in range(1, 21))
COST = 0.0002  # a turnover charge, as the engine's costs take one


def request_grids(part):
    """[(data file, [grid of each request])] of a part."""
    if part == "pool":
        return "wide.parquet", [{"lookback": list(range(5, 205)), "top": [10 * (k + 1)]} for k in range(5)]
    return "narrow.parquet", [{"lookback": list(range(5, 205)), "top": [3]}]


def sets_of(grids):
    return [(lb, top) for g in grids for top in g["top"] for lb in g["lookback"]]


def make_project(root):
    wide = wide_closes(BARS, 100)
    pq.write_table(wide, os.path.join(root, "wide.parquet"))
    pq.write_table(wide.select(["timestamp"] + [f"S{j:03d}" for j in range(10)]), os.path.join(root, "narrow.parquet"))
    for name, text in (("wide.py", WIDE), ("tiny.csv", TINY)):
        with open(os.path.join(root, name), "w") as f:
            f.write(text)


class Engine:
    """One fresh engine of a build with its project."""

    def __init__(self, build):
        from qvtest.engine import EngineProcess
        self.eng = EngineProcess(program=os.path.join(os.path.abspath(build), "bin", "quorvel-engine")).start()
        self.root = os.path.realpath(os.path.join(self.eng.home, "proj"))
        os.mkdir(self.root)
        make_project(self.root)
        self.next_id = 0
        self.call("project.open", {"path": self.root}, {"caller": "user"})
        self.call("backtest.run", self.params("tiny.csv", {"lookback": [1, 2]}))

    def params(self, data, grid):
        return dict(file="wide.py", entry="strategy", data_path=data, no_ask=False, grid=grid)

    def call(self, method, params, trust=None):
        self.next_id += 1
        trust = trust or {"caller": "user", "root": self.root, "expected_sha256": None, "module_sha256": None,
                          "runtime_outside_project": False}
        self.eng.request(method, id=self.next_id, params=params, trust=trust)
        while True:
            msg = self.eng.recv(timeout=3600)
            if msg.get("method") == "$/progress":
                continue
            if "error" in msg:
                raise SystemExit("%s failed: %s" % (method, msg["error"]))
            return msg["result"]

    def close(self):
        self.eng.close()


TICK = os.sysconf("SC_CLK_TCK")


def own_cpu(pid):
    """Seconds of CPU of the process `pid` itself, its threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def machine_busy():
    """Seconds of CPU the whole machine has spent busy since it started."""
    with open("/proc/stat") as f:
        ticks = [int(x) for x in f.readline().split()[1:]]
    return (sum(ticks[:8]) - ticks[3] - ticks[4]) / TICK


def engine_side(build, part):
    """(wall seconds, the engine's CPU seconds, the machine's busy cores)."""
    data, grids = request_grids(part)
    side = Engine(build)
    try:
        pid = side.eng.proc.pid
        own0 = own_cpu(pid)
        busy0, start = machine_busy(), time.perf_counter()
        for g in grids:
            reply = side.call("backtest.run", side.params(data, g))
            n = len(g["lookback"]) * len(g["top"])
            assert reply["stopped"] is None and len(reply["runs"]) == n, reply["stopped"]
        took = time.perf_counter() - start
        busy = (machine_busy() - busy0) / took
        return took, own_cpu(pid) - own0, busy
    finally:
        side.close()


# The pandas side: the strategy's own code, then the P&L of its weights held
# from the next bar, a turnover charge and an annualised Sharpe ratio.
_prices = None


def _load(path):
    global _prices
    _prices = pq.read_table(path).to_pandas().set_index("timestamp")


def _one(lookback_top):
    import numpy as np
    scope = {}
    exec(WIDE, scope)
    lookback, top = lookback_top
    weights = scope["strategy"](_prices, lookback=lookback, top=top)
    returns = _prices.pct_change(fill_method=None).fillna(0.0)
    held = weights.shift(1).fillna(0.0)
    pnl = (held * returns).sum(axis=1) - held.diff().abs().sum(axis=1).fillna(0.0) * COST
    sd = pnl.std()
    return float(pnl.mean() / sd * np.sqrt(252)) if sd > 0 else 0.0


def pandas_side(part, folder):
    data, grids = request_grids(part)
    path = os.path.join(folder, data)
    sets = sets_of(grids)
    start = time.perf_counter()
    if part == "pool":
        with ProcessPoolExecutor(os.cpu_count(), initializer=_load, initargs=(path,)) as pool:
            out = list(pool.map(_one, sets, chunksize=4))
    else:
        _load(path)
        out = [_one(s) for s in sets]
    assert len(out) == len(sets)
    return time.perf_counter() - start


def load():
    return os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--other", help="a second build, timed in turns with this one")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--part", choices=("pool", "loop", "both"), default="both")
    args = parser.parse_args()
    use_build(args.build)
    builds = [("this", args.build)] + ([("other", args.other)] if args.other else [])
    parts = ("pool", "loop") if args.part == "both" else (args.part,)

    import tempfile
    folder = tempfile.mkdtemp(prefix="qv-grid-pace-")
    make_project(folder)
    print(f"{os.cpu_count()} cores; load average before {load():.1f}")
    for part in parts:
        label = "1,000 sets in five requests, 100 x 2,520" if part == "pool" else "a 200-set grid on 10 symbols"
        ref = "a pandas pool of one process a core" if part == "pool" else "one pandas process looping the sets"
        print(f"{label}, against {ref}")
        seen = {name: [] for name, _ in builds}
        for r in range(args.rounds):
            order = builds if r % 2 == 0 else builds[::-1]
            for name, build in order:
                before = load()
                took, own, busy = engine_side(build, part)
                mid = load()
                ref_took = pandas_side(part, folder)
                seen[name].append((took, ref_took))
                print(f"  round {r + 1} {name:<5} engine {took:7.2f} s  pandas {ref_took:6.2f} s  "
                      f"{took / ref_took:5.2f}x  (load {before:.1f} / {mid:.1f} / {load():.1f}; engine CPU "
                      f"{own:.1f} s, the machine {busy:.1f} cores busy)", flush=True)
        for name, runs in seen.items():
            t = statistics.median(a for a, _ in runs)
            p = statistics.median(b for _, b in runs)
            print(f"  median {name:<5} engine {t:7.2f} s  pandas {p:6.2f} s  {t / p:5.2f}x")
    print(f"load average after {load():.1f}")


if __name__ == "__main__":
    main()
