"""The cost of recording a grid's sets, through the real engine in its
sandbox: 200-set backtest.run grids of a cheap pandas strategy over 100
symbols x 2,520 daily bars (the grid of side_by_side_bench.py), timed request
to reply, on two builds in turns.

- fresh: a fresh engine and project, one small request first (the sandbox
  self-test and the runtime probe are not counted), then one grid.
- history: one engine and project; grids of new parameter sets one after
  another until --history trials are on the data; then --pairs times a grid
  there beside a grid of a fresh engine and project, one after the other, so
  that both meet the same load.
- journal: a grid beside a journal of --runs runs (bench/journal-fill) against
  one in an empty project, in turns.
- record: a fresh grid with the engine's recording timed inside it through
  uprobes (perf and tracefs, as root): the whole record step of the grid's
  sets (the floor, both commits and the replies, with the waits for a
  heavy-work permit), and the two commits' own work (the journal append and
  the ledger step), each per set.

With --keep, every fresh grid's reply, journal, ledgers and anchors are also
compared between the builds with the random and clock-made fields masked
(run ids, times, nonces, journal ids and every hash that covers them): the
two builds must leave the same files and answer the same bytes.

    build/python/bin/python3.11 bench/recording_bench.py --other ../main/build [--part fresh|history|journal|record]
"""
import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import time

from timing import DEFAULT_BUILD, use_build

HERE = os.path.dirname(os.path.abspath(__file__))
SETS = 200


def engine_of(build):
    """The engine harness bound to one build (the harness reads its build at import)."""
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
        from side_by_side_bench import answer, user_trust
        self.next_id += 1
        return answer(self.eng, self.next_id, method, params, trust or user_trust(self.root))

    def grid(self, sets=SETS):
        reply, took = self.call("backtest.run", self.params("prices.parquet",
                                                            grid={"lookback": list(range(self.start, self.start + sets))}))
        self.start += sets
        assert reply["stopped"] is None and len(reply["runs"]) == sets, reply["stopped"]
        return reply, took

    def close(self):
        self.eng.close()


HEXES = re.compile(r"sha256:[0-9a-f]{64}|[0-9a-f]{32,}")


class Masks:
    """Every id and hash put in the order the files show it first, so that
    two builds' files compare by their shape and every other byte."""

    def __init__(self):
        self.names = {}

    def __call__(self, text):
        text = re.sub(r'"(ts|rec_unix)":[0-9.e+-]+', r'"\1":<t>', text)
        return HEXES.sub(lambda m: self.names.setdefault(m.group(0), "<%d>" % len(self.names)), text)


def files_of(side):
    """The journal, ledgers and anchors an engine left, masked."""
    masked = Masks()
    out = {}
    with open(os.path.join(side.root, ".quorvel", "journal", "journal.jsonl")) as f:
        out["journal"] = masked(f.read())
    paths = []
    for top, _, files in os.walk(side.eng.home):
        if not top.startswith(side.root):
            paths += [os.path.join(top, f) for f in files]
    # Ledgers first, then anchors: their names are ids being masked.
    paths.sort(key=lambda p: (not p.endswith(".jsonl"), "anchors" in p, len(p)))
    for path in paths:
        rel = os.path.relpath(path, side.eng.home)
        if not path.endswith((".jsonl", ".json", ".links")) or "reports" in rel:
            continue
        with open(path, errors="replace") as fh:
            out[masked(rel)] = masked(fh.read())
    return out


def reply_text(reply):
    return Masks()(json.dumps(reply, sort_keys=False))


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


def fresh_grid(build, keep=False):
    side = Side(build)
    try:
        reply, took = side.grid()
        return took, (reply_text(reply), files_of(side)) if keep else None
    finally:
        side.close()


def fresh(builds, rounds, keep):
    times = {b: [] for b in builds}
    for _ in range(rounds):
        seen = []
        for b in builds:
            took, files = fresh_grid(b, keep)
            times[b].append(took)
            seen.append(files)
        if keep and len(seen) == 2:
            same(seen[0], seen[1])
    for b in builds:
        print(f"fresh 200-set grid  {label(b):<32} " + ", ".join(f"{t:.2f}" for t in times[b]) +
              f" s (median {statistics.median(times[b]):.2f})")


def history(builds, trials, pairs):
    for b in builds:
        side = Side(b)
        try:
            grids = []
            while len(grids) * SETS < trials:
                grids.append(side.grid()[1])
            ratios = []
            for _ in range(pairs):
                after = side.grid()[1]
                first = fresh_grid(b)[0]
                ratios.append((after, first))
            print(f"history {label(b):<32} after {trials} trials / fresh: " +
                  ", ".join(f"{a:.2f}/{f:.2f} s ({a / f:.2f}x)" for a, f in ratios) +
                  f"; median {statistics.median(a / f for a, f in ratios):.2f}x; the grids that made the history: " +
                  ", ".join(f"{t:.1f}" for t in grids))
        finally:
            side.close()


def journal(builds, runs, rounds):
    for _ in range(rounds):
        for b in builds:
            t_empty = fresh_grid(b)[0]
            big = Side(b, fill_runs=runs)
            try:
                _, t_big = big.grid()
            finally:
                big.close()
            print(f"journal {label(b):<32} empty {t_empty:.2f} s, beside {runs} runs {t_big:.2f} s "
                  f"({t_big / t_empty:.2f}x)")


# The record step and the commits' own work, by name: this build's, then main's.
STEP = ("qv::backtest::record_runs", "qv::backtest::record_run")
WORK = (("qv::Journal::append_all", "qv::backtest::ledger_jobs"), ("qv::Journal::append", "qv::backtest::ledger_job"))
EVENTS = "/sys/kernel/tracing/uprobe_events"


def write_events(text, append=True):
    fd = os.open(EVENTS, os.O_WRONLY | (os.O_APPEND if append else os.O_TRUNC))
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


def probes(binary):
    """Entry and return uprobes on the step and work functions the binary has."""
    symbols = {}
    for line in subprocess.run(["nm", "-C", binary], capture_output=True, text=True).stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] == "T":
            symbols.setdefault(parts[2].split("(")[0], int(parts[0], 16))
    step = next(n for n in STEP if n in symbols)
    work = next(w for w in WORK if all(n in symbols for n in w))
    write_events("", append=False)
    names = {}
    for i, name in enumerate((step,) + work):
        write_events(f"p:qvbench/f{i} {binary}:0x{symbols[name]:x}\n")
        write_events(f"r:qvbench/f{i}_ret {binary}:0x{symbols[name]:x}\n")
        names[f"f{i}"] = name
    return names


def timed_calls(data):
    """The durations of each probed function's calls, by event."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "tid,time,event"], capture_output=True, text=True).stdout
    open_calls, took = collections.defaultdict(list), collections.defaultdict(list)
    for line in out.splitlines():
        tid, at, event = line.split()[:3]
        event = event.rstrip(":").split(":")[1]
        at = float(at.rstrip(":"))
        if event.endswith("_ret"):
            calls = open_calls[(tid, event[:-4])]
            if calls:
                took[event[:-4]].append(at - calls.pop())
        else:
            open_calls[(tid, event)].append(at)
    return took


def record(builds, rounds):
    if not os.path.exists(EVENTS):
        subprocess.run(["mount", "-t", "tracefs", "nodev", "/sys/kernel/tracing"], check=True)
    for _ in range(rounds):
        for b in builds:
            names = probes(os.path.realpath(os.path.join(b, "bin", "quorvel-engine")))
            data = os.path.join(os.path.abspath(b), "recording-probes.data")
            side = Side(b)
            try:
                perf = subprocess.Popen(["perf", "record", "-q", "-e", "qvbench:*", "-a", "-o", data],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1)
                _, grid_took = side.grid()
                time.sleep(0.5)
                perf.send_signal(2)
                perf.wait()
            finally:
                side.close()
                write_events("", append=False)
            took = timed_calls(data)
            os.remove(data)
            step = sum(took["f0"])
            work = sum(sum(took[f]) for f in names if f != "f0")
            print(f"record {label(b):<32} grid {grid_took:.2f} s; record step {step * 1e3 / SETS:.2f} ms a set "
                  f"({len(took['f0'])} calls, {step:.2f} s), of it the commits' work {work * 1e3 / SETS:.2f} ms a set")


def label(build):
    return os.path.relpath(os.path.abspath(build), os.path.join(HERE, "..", ".."))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--other", help="a second build (main's) run in turns with this one")
    parser.add_argument("--part", choices=("fresh", "history", "journal", "record"), default="fresh")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--history", type=int, default=2000)
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--runs", type=int, default=100000)
    parser.add_argument("--keep", action="store_true", help="compare replies and files between the builds")
    args = parser.parse_args()
    use_build(args.build)
    builds = [args.build] + ([args.other] if args.other else [])
    print(f"{os.cpu_count()} cores; load average before {os.getloadavg()[0]:.1f}")
    if args.part == "fresh":
        fresh(builds, args.rounds, args.keep)
    elif args.part == "history":
        history(builds, args.history, args.pairs)
    elif args.part == "journal":
        journal(builds, args.runs, args.rounds)
    else:
        record(builds, args.rounds)
    print(f"load average after {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
