"""Runs side by side against one at a time, through the real engine in its
sandbox: a backtest.run grid of a cheap pandas strategy over 100 symbols x
2,520 daily bars, and verdict.checks of one recorded run on 1 symbol and on
100 symbols. Each side is its own engine: one with QUORVEL_RUN_WORKERS=1 (the
runs one after another, as before), one with the machine's budget; the two
alternate, and each measurement starts a fresh engine, whose first small
request (the sandbox self-test, the runtime probe) is not counted.

Peak memory is the largest sum, over the engine and every process below it,
of resident memory, sampled every 20 ms while a request runs.

    build/python/bin/python3.11 bench/side_by_side_bench.py [--sets 200] [--pairs 1] [--part grid|checks|both]
"""
import argparse
import os
import statistics
import threading
import time

import pyarrow.parquet as pq
from timing import DEFAULT_BUILD, below, use_build, wide_closes
from verdict_checks_bench import SINGLE, WIDE, one_symbol  # the same strategies and files

BARS, SYMBOLS = 2520, 100
TINY = "timestamp,close\n" + "".join("2015-01-%02d,%d\n" % (d, 100 + d) for d in range(1, 21))


def make_project(folder):
    wide = wide_closes(BARS, SYMBOLS)
    pq.write_table(wide, os.path.join(folder, "prices.parquet"))
    pq.write_table(one_symbol(wide, "S000"), os.path.join(folder, "one.parquet"))
    for name, text in (("wide.py", WIDE), ("single.py", SINGLE), ("tiny.csv", TINY)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def resident(pid):
    """Resident bytes of `pid` and every process below it."""
    total = 0
    for p in [pid] + below(pid):
        try:
            with open(f"/proc/{p}/statm") as f:
                total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError, IndexError):
            pass
    return total


class Peak(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.stop = pid, 0, threading.Event()

    def run(self):
        while not self.stop.wait(0.02):
            self.peak = max(self.peak, resident(self.pid))


class Side:
    """One fresh engine with its project, at a worker count (None: the machine's)."""

    def __init__(self, workers):
        from qvtest.engine import EngineProcess
        env = {"QUORVEL_RUN_WORKERS": str(workers)} if workers else {}
        self.eng = EngineProcess(env=env).start()
        self.root = os.path.realpath(os.path.join(self.eng.home, "proj"))
        os.mkdir(self.root)
        make_project(self.root)
        self.next_id = 0
        self.call("project.open", {"path": self.root}, {"caller": "user"})
        self.call("backtest.run", self.params("tiny.csv", grid={"lookback": [1, 2]}))

    def close(self):
        self.eng.close()

    def params(self, data, file="wide.py", **extra):
        return dict(file=file, entry="strategy", data_path=data, no_ask=False, **extra)

    def call(self, method, params, trust=None):
        """(result, seconds, peak resident bytes)."""
        self.next_id += 1
        peak = Peak(self.eng.proc.pid)
        peak.start()
        try:
            result, took = answer(self.eng, self.next_id, method, params, trust or user_trust(self.root))
        finally:
            peak.stop.set()
            peak.join()
        return result, took, peak.peak


def user_trust(root):
    """The trust the tool server gives a user's request in the project at root."""
    return {"caller": "user", "root": root, "expected_sha256": None, "module_sha256": None,
            "runtime_outside_project": False}


def answer(eng, req_id, method, params, trust):
    """Sends one request and waits past its progress notices: (result, seconds)."""
    start = time.perf_counter()
    eng.request(method, id=req_id, params=params, trust=trust)
    while True:
        msg = eng.recv(timeout=3600)
        if msg.get("method") == "$/progress":
            continue
        took = time.perf_counter() - start
        if "error" in msg:
            raise SystemExit("%s failed: %s" % (method, msg["error"]))
        return msg["result"], took


def grid(workers, sets):
    side = Side(workers)
    try:
        reply, took, peak = side.call("backtest.run", side.params("prices.parquet",
                                                                  grid={"lookback": list(range(5, 5 + sets))}))
        assert reply["stopped"] is None and len(reply["runs"]) == sets, (reply["stopped"], reply["runs"][-1])
        return took, peak
    finally:
        side.close()


def checks(workers, file, data):
    side = Side(workers)
    try:
        recorded, _, _ = side.call("backtest.run", side.params(data, file=file))
        reply, took, peak = side.call("verdict.checks", {"run_id": recorded["run_id"], "no_ask": False},
                                      {"caller": "user", "root": side.root})
        return took, peak, {r["name"]: r["status"] for r in reply["rows"]}
    finally:
        side.close()


def memory_budget():
    with open("/proc/meminfo") as f:
        kib = int(next(line for line in f if line.startswith("MemTotal:")).split()[1])
    return kib * 1024 * 0.4


def show(label, one, many):
    t1, tn = statistics.median(t for t, _ in one), statistics.median(t for t, _ in many)
    m1, mn = max(m for _, m in one), max(m for _, m in many)
    print(f"{label:<40} one at a time {t1:>7.2f} s ({m1 / 2**20:>6.0f} MiB)   side by side {tn:>7.2f} s "
          f"({mn / 2**20:>6.0f} MiB)   {t1 / tn:>5.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sets", type=int, default=200)
    parser.add_argument("--pairs", type=int, default=1)
    parser.add_argument("--part", choices=("grid", "checks", "both"), default="both")
    parser.add_argument("--build", default=DEFAULT_BUILD)
    args = parser.parse_args()
    use_build(args.build)

    print(f"{os.cpu_count()} cores, memory budget {memory_budget() / 2**30:.1f} GiB (40 % of MemTotal); "
          f"load average before {os.getloadavg()[0]:.1f}")
    if args.part in ("grid", "both"):
        one, many = [], []
        for _ in range(args.pairs):
            one.append(grid(1, args.sets))
            many.append(grid(None, args.sets))
        show(f"backtest.run, {args.sets} sets, {SYMBOLS} symbols", one, many)
    if args.part in ("checks", "both"):
        for label, file, data in (("verdict.checks, 1 symbol", "single.py", "one.parquet"),
                                  (f"verdict.checks, {SYMBOLS} symbols", "wide.py", "prices.parquet")):
            one, many = [], []
            for _ in range(args.pairs):
                t, m, rows_one = checks(1, file, data)
                one.append((t, m))
                t, m, rows_many = checks(None, file, data)
                many.append((t, m))
                assert rows_one == rows_many, (rows_one, rows_many)
            show(label, one, many)
            print(f"{'':<40} rows {rows_many}")
    print(f"load average after {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
