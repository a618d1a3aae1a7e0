"""The journal views of a project of many runs through the real engine: the
first call of an engine and repeated calls of journal.summary,
journal.strategies and journal.list pages, quorvel-mcp's lab_open_project
and lab_status, and a run appended by backtest.run (its time after the
worker: the trial floor, the append, the trial ledger and the reply) with
the first summary after it. Each figure is printed against its target.

    build/python/bin/python3.11 bench/journal_views_bench.py [--runs 100000] [--repeat 5]
        [--build BUILD] [--before OTHER_BUILD]

bench/journal-fill writes the journal (40 strategy files, a verdict after
every 100th run, a returns file per run, anchored as the engine anchors
it). With --before, a second build (say, one of main) serves the same
project beside this one: the two take turns call by call, their figures
are printed side by side with the ratio, and their replies to the same
journal must be the same bytes.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

from timing import DEFAULT_BUILD, filled_project

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from qvtest import engine as engine_module  # noqa: E402
from qvtest import unprivileged  # noqa: E402

STRATEGY = "def strategy(df, k=1.0):\n    return df[['close']] * 0.0 + k\n"
PRICES = "date,close\n" + "".join("2023-01-%02d,%d\n" % (d, 100 + d * (d % 3)) for d in range(1, 29))
TARGETS = {"repeated view": 0.100, "list page": 0.100, "lab_status": 0.100, "append": 0.200}


class Side:
    """One build's engine on the project, and its quorvel-mcp."""

    def __init__(self, name, build, home, root):
        self.name, self.build, self.home, self.root = name, os.path.abspath(build), home, root
        engine_module.ENGINE = os.path.join(self.build, "bin", "quorvel-engine")
        self.eng = engine_module.EngineProcess(home=home).start()
        self.next_id = 0
        self.trust = {"caller": "user", "root": root}
        opened = self.call("project.open", {"path": root}, trust={"caller": "user"})[0]
        assert opened.get("path") == root, opened

    def call(self, method, params=None, trust=None):
        """(result or error, seconds, raw reply bytes without the id)."""
        self.next_id += 1
        start = time.perf_counter()
        self.eng.request(method, id=self.next_id, params=params, trust=trust or self.trust)
        while True:
            line = self.eng.recv_line(timeout=600)
            reply = json.loads(line)
            if reply.get("method") == "$/progress":
                continue
            elapsed = time.perf_counter() - start
            assert reply["id"] == self.next_id, reply
            raw = line.replace(b'"id":%d,' % self.next_id, b"", 1)
            return reply.get("result", reply.get("error")), elapsed, raw

    def backtest(self, k):
        """Seconds from the worker's "reading weights" notice to the reply."""
        self.next_id += 1
        params = {"file": "steady.py", "entry": "strategy", "data_path": "prices.csv", "params": {"k": k},
                  "no_ask": False}
        trust = dict(self.trust, expected_sha256=None, module_sha256=None, runtime_outside_project=False)
        self.eng.request("backtest.run", id=self.next_id, params=params, trust=trust)
        read = None
        while True:
            msg = json.loads(self.eng.recv_line(timeout=600))
            if msg.get("method") == "$/progress":
                if msg["params"]["message"] == "reading weights":
                    read = time.perf_counter()
                continue
            if "error" in msg:
                raise SystemExit("backtest.run failed: %s" % msg["error"])
            return time.perf_counter() - read

    def peak_mb(self):
        with open(f"/proc/{self.eng.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def close(self):
        self.eng.close()


class Mcp:
    """quorvel-mcp of a build, started in the project, with raw lines."""

    def __init__(self, build, home, root):
        argv = engine_module._bind_prefix(home) + [os.path.join(os.path.abspath(build), "bin", "quorvel-mcp")]
        env = unprivileged.environment(home, {"QUORVEL_MCP_PINNED_ROOT": root})
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env, cwd=root)
        self.next_id = 0
        self.send("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "0"}})
        self.proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
        self.proc.stdin.flush()

    def send(self, method, params):
        """(reply, seconds, raw reply line)."""
        self.next_id += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        start = time.perf_counter()
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        while True:
            raw = self.proc.stdout.readline()
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                return reply, time.perf_counter() - start, raw

    def tool(self, name, args):
        """(structured content, seconds, raw reply line)."""
        reply, elapsed, raw = self.send("tools/call", {"name": name, "arguments": args})
        content = reply["result"]["structuredContent"]
        assert content.get("ok") is True, content
        return content, elapsed, raw

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def turns(sides, fn, rounds):
    """fn(side, round) for each side in turn, the order swapped every round; per side its answers in order."""
    out = {s.name: [] for s in sides}
    for r in range(rounds):
        for side in (sides if r % 2 == 0 else sides[::-1]):
            out[side.name].append(fn(side, r))
    return out


def same_replies(label, answers):
    """The sides' raw replies to the same calls must match byte for byte (answers are (_, _, raw) each)."""
    names = list(answers)
    for a, b in zip(answers[names[0]], answers[names[-1]]):
        if a[2] != b[2]:
            raise SystemExit(f"journal_views_bench: {label}: {names[0]} and {names[-1]} answer differently")


def figures_of(name, views, pages, mcp, appends):
    """(label, seconds, target or None) of one side, in the order printed."""
    out = []
    for label, answers in views.items():
        times = [t for _, t, _ in answers[name]]
        out.append((f"{label}, first call", times[0], None))
        out.append((f"{label}, repeated (median)", statistics.median(times[1:]), TARGETS["repeated view"]))
    out.append(("journal.list page of 50 (median)", statistics.median(t for _, t, _ in pages[name]),
                TARGETS["list page"]))
    opened, status = mcp[name]
    out.append(("lab_open_project, first call of a session", opened, None))
    out.append(("lab_status (median)", statistics.median(status), TARGETS["lab_status"]))
    out.append(("append, after the worker (median)", statistics.median(a for a, _ in appends[name]),
                TARGETS["append"]))
    out.append(("journal.summary just after an append (median)", statistics.median(s for _, s in appends[name]),
                None))
    return out


def print_table(sides, figures):
    """This build's figure against its target and, with a second build, that build's and the ratio."""
    names = [s.name for s in sides]
    head = f"{'':<46}" + "".join(f"{n:>13}" for n in names) + ("       ratio" if len(names) > 1 else "")
    print(head + "   target")
    for i, (label, _, target) in enumerate(figures[names[0]]):
        values = [figures[n][i][1] for n in names]
        line = f"{label:<46}" + "".join(f"{v * 1000:>10.1f} ms" for v in values)
        if len(values) > 1:
            line += f"  {values[1] / values[0]:>9.1f}x"
        if target is not None:
            line += f"   < {target * 1000:.0f} ms: {'met' if values[0] < target else 'NOT met'}"
        print(line)
    print(f"{'engine peak resident memory':<46}" + "".join(f"{s.peak_mb():>10.0f} MB" for s in sides))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    ap.add_argument("--before", help="another build to serve the same project in turns")
    args = ap.parse_args()
    fill = os.path.join(args.build, "bench", "journal-fill")
    if not os.path.exists(fill):
        sys.exit(f"journal_views_bench: {fill} is missing; build the target journal-fill")

    home, root, _, made = filled_project(fill, args.runs)
    try:
        for name, text in (("prices.csv", PRICES), ("steady.py", STRATEGY)):
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        size = os.path.getsize(os.path.join(root, ".quorvel", "journal", "journal.jsonl"))
        print(f"journal: {args.runs} runs, {size / 1e6:.1f} MB, made in {made:.1f} s; "
              f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

        sides = [Side("this build", args.build, home, root)]
        if args.before:
            sides.append(Side("before", args.before, home, root))
        rounds = args.repeat + 1
        views = {
            "journal.summary": turns(sides, lambda s, r: s.call("journal.summary", {}), rounds),
            "journal.strategies": turns(sides, lambda s, r: s.call("journal.strategies", {}), rounds),
        }
        pages = turns(sides, lambda s, r: s.call("journal.list", {"offset": 50 * r, "limit": 50}), rounds)
        for label, answers in list(views.items()) + [("journal.list", pages)]:
            if args.before:
                same_replies(label, answers)

        sessions = {side.name: Mcp(side.build, home, root) for side in sides}
        opened = turns(sides, lambda s, r: sessions[s.name].tool("lab_open_project", {"path": root}), 1)
        status = turns(sides, lambda s, r: sessions[s.name].tool("lab_status", {}), args.repeat)
        for session in sessions.values():
            session.close()
        if args.before:
            same_replies("lab_open_project", opened)
            same_replies("lab_status", status)
        mcp = {side.name: (opened[side.name][0][1], [t for _, t, _ in status[side.name]]) for side in sides}

        appends = turns(sides, lambda s, r: (s.backtest(1.0 + r + (0.5 if s is sides[0] else 0.0)),
                                        s.call("journal.summary", {})[1]),
                        args.repeat)
        after = turns(sides, lambda s, r: s.call("journal.summary", {}), 2)
        if args.before:
            same_replies("journal.summary after the appends", after)

        print(f"load average after the calls {os.getloadavg()[0]:.1f}\n")
        print_table(sides, {s.name: figures_of(s.name, views, pages, mcp, appends) for s in sides})
        print("\neach call, first to last:")
        for label, answers in views.items():
            for side in sides:
                print(f"  {label}, {side.name}: " + " ".join(f"{t * 1000:.0f}" for _, t, _ in answers[side.name]) +
                      " ms")
        if args.before:
            print("\nthe two builds' replies to the same journal are the same bytes")
        for side in sides:
            side.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
