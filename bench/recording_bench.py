"""The cost of recording a grid's sets, through the real engine in its
sandbox: 200-set backtest.run grids of a cheap pandas strategy over 100
symbols x 2,520 daily bars (the grid of side_by_side_bench.py), timed request
to reply, on two builds in turns.

- fresh: a fresh engine and project, one small request first (the sandbox
  self-test and the runtime probe are not counted), then one grid.
- history: one engine and project; grids of new parameter sets one after
  another until --history trials are on the data, the first and the last
  grid compared.
- journal: a grid beside a journal of --runs runs (bench/journal-fill) against
  one in an empty project.

With --keep, every grid's reply, journal, ledgers and anchors are also
compared between the builds with the random and clock-made fields masked
(run ids, times, nonces, journal ids and every hash that covers them): the
two builds must leave the same files and answer the same bytes.

    build/python/bin/python3.11 bench/recording_bench.py --other ../main/build [--part fresh|history|journal]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from timing import DEFAULT_BUILD, use_build

HERE = os.path.dirname(os.path.abspath(__file__))
SETS = 200


def engine_of(build):
    """A Side class bound to one build (the harness reads its build at import)."""
    os.environ["QV_BUILD_DIR"] = os.path.abspath(build)
    for name in [m for m in sys.modules if m.startswith("qvtest")]:
        del sys.modules[name]
    import qvtest.engine
    return qvtest.engine


class Side:
    def __init__(self, build, fill_runs=0):
        from side_by_side_bench import make_project
        self.build = build
        self.eng = engine_of(build).EngineProcess().start()
        self.root = os.path.realpath(os.path.join(self.eng.home, "proj"))
        os.mkdir(self.root)
        make_project(self.root)
        if fill_runs:
            fill = os.path.join(build, "bench", "journal-fill")
            anchors = os.path.join(self.eng.home, "anchors")
            argv = engine_of(build).in_home(self.eng.home, [fill, self.root, anchors, str(fill_runs)])
            subprocess.run(argv, check=True, capture_output=True)
        self.next_id = 0
        self.start = 5
        self.call("project.open", {"path": self.root}, {"caller": "user"})
        self.call("backtest.run", self.params("tiny.csv", grid={"lookback": [1, 2]}))

    def params(self, data, **extra):
        return dict(file="wide.py", entry="strategy", data_path=data, no_ask=False, **extra)

    def call(self, method, params, trust=None):
        self.next_id += 1
        trust = trust or {"caller": "user", "root": self.root, "expected_sha256": None, "module_sha256": None,
                          "runtime_outside_project": False}
        start = time.perf_counter()
        self.eng.request(method, id=self.next_id, params=params, trust=trust)
        while True:
            msg = self.eng.recv(timeout=3600)
            if msg.get("method") == "$/progress":
                continue
            if "error" in msg:
                raise SystemExit("%s failed: %s" % (method, msg["error"]))
            return msg["result"], time.perf_counter() - start

    def grid(self, sets=SETS):
        reply, took = self.call("backtest.run", self.params("prices.parquet",
                                                            grid={"lookback": list(range(self.start, self.start + sets))}))
        self.start += sets
        assert reply["stopped"] is None and len(reply["runs"]) == sets, reply["stopped"]
        return reply, took

    def close(self):
        self.eng.close()


# What a build makes at random or by the clock, and every hash over it.
RANDOM = re.compile(r'"(run_id|duplicate_of|ts|nonce|head_nonce|fp|id|head|genesis|prev|hash|trial|ret|code_id|'
                    r'path|ledger|seq_hash|sig)":("[^"]*"|[0-9.e+-]+)')
HEXES = re.compile(r"sha256:[0-9a-f]{64}|[0-9a-f]{32,}")


class Masks:
    """Every id and hash put in the order the journal shows it first, so that
    two builds' files compare by their shape and every other byte."""

    def __init__(self):
        self.names = {}

    def __call__(self, text):
        text = re.sub(r'"(ts|rec_unix)":[0-9.e+-]+', r'"\1":<t>', text)
        return HEXES.sub(lambda m: self.names.setdefault(m.group(0), "<%d>" % len(self.names)), text)


masked = Masks()


def files_of(side):
    """The journal, ledgers and anchors an engine left, by kind, masked."""
    global masked
    masked = Masks()
    out = {}
    home = side.eng.home
    for base, folder in (("journal", os.path.join(side.root, ".quorvel", "journal")),):
        with open(os.path.join(folder, "journal.jsonl")) as f:
            out["journal"] = masked(f.read())
    paths = []
    for top, dirs, files in os.walk(home):
        if not top.startswith(side.root):
            paths += [os.path.join(top, f) for f in files]
    # Ledgers and anchors by what they hold first, then the rest: their names
    # are the ids being masked.
    paths.sort(key=lambda p: (not p.endswith(".jsonl"), "anchors" in p, len(p)))
    if True:
        for path in paths:
            f = os.path.basename(path)
            rel = os.path.relpath(path, home)
            if not (f.endswith(".jsonl") or f.endswith(".json") or f.endswith(".links")) or "reports" in rel:
                continue
            with open(path, errors="replace") as fh:
                out[masked(rel)] = masked(fh.read())
    return out


def reply_text(reply):
    return Masks()(json.dumps(reply, sort_keys=False))


def fresh(builds, rounds, keep):
    times = {b: [] for b in builds}
    for _ in range(rounds):
        seen = []
        for b in builds:
            side = Side(b)
            try:
                reply, took = side.grid()
                times[b].append(took)
                seen.append((reply_text(reply), files_of(side)))
            finally:
                side.close()
        if keep and len(seen) == 2:
            same(seen[0], seen[1])
    for b in builds:
        print(f"fresh 200-set grid  {label(b):<40} " + ", ".join(f"{t:.2f}" for t in times[b]) +
              f" s (median {statistics.median(times[b]):.2f})")


def same(a, b):
    (ra, fa), (rb, fb) = a, b
    if ra != rb:
        at = next(i for i, (x, y) in enumerate(zip(ra + "\0", rb + "\1")) if x != y)
        raise AssertionError(f"replies differ at {at}: {ra[max(0, at - 200):at + 60]!r} / {rb[max(0, at - 200):at + 60]!r}")
    assert sorted(fa) == sorted(fb), (sorted(set(fa) ^ set(fb)))
    for k in fa:
        if fa[k] != fb[k]:
            at = next(i for i, (x, y) in enumerate(zip(fa[k] + "\0", fb[k] + "\1")) if x != y)
            raise AssertionError(f"file differs: {k} at byte {at}: {fa[k][max(0, at - 150):at + 80]!r} / "
                                 f"{fb[k][max(0, at - 150):at + 80]!r}")
    print(f"  same replies and files ({len(fa)} files)")


def history(builds, trials):
    for b in builds:
        side = Side(b)
        try:
            first = None
            grids = []
            while len(grids) * SETS < trials + SETS:
                _, took = side.grid()
                grids.append(took)
            print(f"history {label(b):<40} first {grids[0]:.2f} s, after {(len(grids) - 1) * SETS} trials "
                  f"{grids[-1]:.2f} s ({grids[-1] / grids[0]:.2f}x); every grid: " +
                  ", ".join(f"{t:.2f}" for t in grids))
        finally:
            side.close()


def journal(builds, runs, rounds):
    for _ in range(rounds):
        for b in builds:
            empty = Side(b)
            try:
                _, t_empty = empty.grid()
            finally:
                empty.close()
            big = Side(b, fill_runs=runs)
            try:
                _, t_big = big.grid()
            finally:
                big.close()
            print(f"journal {label(b):<40} empty {t_empty:.2f} s, beside {runs} runs {t_big:.2f} s "
                  f"({t_big / t_empty:.2f}x)")


def label(build):
    return os.path.relpath(os.path.abspath(build), os.path.join(HERE, "..", ".."))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--other", help="a second build (main's) run in turns with this one")
    parser.add_argument("--part", choices=("fresh", "history", "journal"), default="fresh")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--history", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=100000)
    parser.add_argument("--keep", action="store_true", help="compare replies and files between the builds")
    args = parser.parse_args()
    use_build(args.build)
    builds = [args.build] + ([args.other] if args.other else [])
    print(f"{os.cpu_count()} cores; load average before {os.getloadavg()[0]:.1f}")
    if args.part == "fresh":
        fresh(builds, args.rounds, args.keep)
    elif args.part == "history":
        history(builds, args.history)
    else:
        journal(builds, args.runs, args.rounds)
    print(f"load average after {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
