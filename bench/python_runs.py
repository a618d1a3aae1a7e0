"""What the start-up benchmarks share: cases timed in turns, and python.run
through a real engine, request to reply.

`alternate` runs every case once per round, in turn, so that a busy machine
weighs on all cases alike, and leaves out the first round (page cache, the
sandbox probe of each engine's folder, a zygote's start).
"""
import hashlib
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))

EMPTY = "def strategy(df):\n    return df[['AAA']] * 0 + 0.5\n"


def alternate(cases, rounds):
    """cases: (name, fn) pairs, fn() giving one sample in seconds; gives
    {name: (median, best)} over `rounds` rounds after the first."""
    samples = {name: [] for name, _ in cases}
    for n in range(rounds + 1):
        for name, fn in cases:
            took = fn()
            if n:
                samples[name].append(took)
    return {name: (statistics.median(s), min(s)) for name, s in samples.items()}


class EngineRuns:
    """An engine under a throwaway home with one project whose strategy
    (`source`) is run by python.run over a one-row file."""

    def __init__(self, build, env=None, preexec=None, source=EMPTY):
        os.environ.setdefault("QV_BUILD_DIR", build)
        from qvtest.engine import EngineProcess
        program = os.path.join(build, "bin", "quorvel-engine")
        self.eng = EngineProcess(env=env, preexec=preexec, program=program).start()
        self.root = os.path.join(os.path.realpath(self.eng.home), "proj")
        os.mkdir(self.root)
        with open(os.path.join(self.root, "tiny.csv"), "w") as f:
            f.write("timestamp,AAA\n2024-01-02,1\n")
        with open(os.path.join(self.root, "s.py"), "w") as f:
            f.write(source)
        self.trust = {"caller": "user", "root": self.root, "runtime_outside_project": True,
                      "expected_sha256": hashlib.sha256(source.encode()).hexdigest()}
        self.next_id = 0
        self.call("project.open", {"path": self.root}, {"caller": "user"})

    def call(self, method, params, trust):
        self.next_id += 1
        self.eng.request(method, id=self.next_id, params=params, trust=trust)
        reply = self.eng.reply(timeout=300)
        if "result" not in reply:
            raise SystemExit(f"{method}: {reply}")
        return reply["result"]

    def run(self):
        """One python.run, request to reply with the weights' preview, in seconds."""
        start = time.perf_counter()
        self.call("python.run", {"file": "s.py", "entry": "strategy", "data_path": "tiny.csv", "no_ask": False},
                  self.trust)
        return time.perf_counter() - start

    def close(self):
        self.eng.close()
        return self.eng.stderr_text()
