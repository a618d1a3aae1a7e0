"""A warm run (forked from the engine's zygote) is the cold run it replaces.

Through the real engine, a strategy records what a run can see of its
process (environment, paths, flags, limits, signals, descriptors, the places of
its view of the file system, the modules loaded, random states) and returns weights from its
data; a cold engine (QUORVEL_WARM_START=off) and a warm one must record the
same and write the same weights byte for byte, under each backend, as root
and as an ordinary user. Two warm runs share nothing: each draws its own
random numbers and none sees what another left in its interpreter. An engine
keeps a zygote a backend for every four workers of its budget, up to four,
all up once its first warm run ends.
"""

import json
import os
import unittest

from qvtest.fence import BACKENDS, needs
from qvtest.run_engine import RunEngine

FINGERPRINT = r'''import json, locale, os, random, resource, signal, sys, tempfile, threading, time
import numpy as np
import pandas as pd

def _fds():
    open_fds = []
    for fd in range(64):
        try:
            os.fstat(fd)
            open_fds.append(fd)
        except OSError:
            pass
    return open_fds

def _signals():
    out = {}
    for sig in signal.valid_signals():
        try:
            handler = signal.getsignal(sig)
        except (OSError, ValueError):
            continue
        out[str(int(sig))] = str(handler)
    return out

def strategy(df):
    run = os.environ["TMPDIR"]
    modules = os.path.dirname(os.path.abspath(__file__))

    def plain(text):
        return str(text).replace(run, "<run>").replace(modules, "<modules>")

    mask = os.umask(0o22)
    os.umask(mask)
    marked = hasattr(np, "_quorvel_mark")
    np._quorvel_mark = True  # a later run must never see it
    seen = {
        "env": {k: plain(v) for k, v in sorted(os.environ.items())},
        "path": [plain(p) for p in sys.path],
        "flags": str(sys.flags),
        "executable": [sys.executable, sys.prefix, sys.base_prefix, plain(sys.pycache_prefix), sys.argv],
        "ids": [os.getpid(), os.getppid(), os.getpgrp(), os.getsid(0), os.getuid(), os.getgid(), os.getgroups()],
        "cwd": plain(os.getcwd()),
        "tmp": plain(tempfile.gettempdir()),
        "umask": mask,
        "limits": {n: resource.getrlimit(getattr(resource, n)) for n in sorted(dir(resource)) if n.startswith("RLIMIT_")},
        "signals": _signals(),
        "blocked": sorted(int(s) for s in signal.pthread_sigmask(signal.SIG_BLOCK, [])),
        "fds": _fds(),
        "exists": [os.path.exists(p) for p in ("/usr/lib", "/etc", "/etc/localtime", "/proc", "/dev/null", "/home",
                                               "/tmp", "/root")],
        "threads": threading.active_count(),
        "text": [sys.getfilesystemencoding(), sys.stdout.encoding, sys.stdout.line_buffering, locale.getlocale(),
                 time.tzname, sys.getrecursionlimit(), sys.getswitchinterval()],
        "hash_randomized": sys.flags.hash_randomization,
        "marked": marked,
        "modules": sorted(sys.modules),
    }
    drawn = {"numpy": float(np.random.rand()), "random": random.random(), "run": run}
    print("SEEN " + json.dumps(seen, sort_keys=True))
    print("DRAWN " + json.dumps(drawn))
    out = df[["AAA", "BBB"]].rolling(2, min_periods=1).mean() / 7.0
    return out.fillna(0.0)
'''

PRICES = "timestamp,AAA,BBB\n" + "".join(
    f"2024-01-{d:02d},{d * 1.5:.2f},{100 - d * 0.25:.3f}\n" for d in range(2, 30))


class Engine(RunEngine):
    """`workers`: the engine's worker budget (QUORVEL_RUN_WORKERS); one keeps
    one zygote a backend."""

    def __init__(self, backend, isolation, warm, workers=1):
        super().__init__(backend, isolation, warm, {"s.py": FINGERPRINT, "prices.csv": PRICES},
                         env={"QUORVEL_RUN_WORKERS": str(workers)})

    def run(self):
        """(what the run saw, what it drew, its weights' bytes, its run folder)."""
        reply = super().run("s.py", "prices.csv")
        assert "result" in reply, reply
        lines = {line.split(" ", 1)[0]: line.split(" ", 1)[1] for line in reply["result"]["stdout"].splitlines()}
        seen = json.loads(lines["SEEN"])
        with open(reply["result"]["weights_path"], "rb") as f:
            weights = f.read()
        return seen, json.loads(lines["DRAWN"]), weights, reply


class WarmRun(unittest.TestCase):
    def runs(self, backend, isolation, warm, count):
        engine = Engine(backend, isolation, warm)
        self.addCleanup(engine.close)
        return [engine.run() for _ in range(count)], engine

    @needs()
    def test_a_warm_run_sees_what_a_cold_one_sees_and_writes_the_same_weights(self):
        for backend in BACKENDS:
            for isolation in ("bind", "nobody"):
                with self.subTest(backend=backend, isolation=isolation):
                    (cold,), cold_engine = self.runs(backend, isolation, False, 1)
                    (first, second), warm_engine = self.runs(backend, isolation, True, 2)
                    # A run whose fork failed would have let its zygote go,
                    # and said so.
                    self.assertEqual((len(cold_engine.zygotes()), len(warm_engine.zygotes())), (0, 1))
                    self.assertNotIn("start cold", warm_engine.close())
                    self.assertIn("warm start is off", cold_engine.close())
                    self.assertEqual(first[0], cold[0])
                    self.assertEqual(second[0], cold[0])
                    self.assertEqual(first[2], cold[2])
                    self.assertEqual(second[2], cold[2])
                    # Nothing of one run reaches the next, and each draws afresh.
                    self.assertFalse(second[0]["marked"])
                    self.assertNotEqual(first[1]["numpy"], second[1]["numpy"])
                    self.assertNotEqual(first[1]["random"], second[1]["random"])

    @needs()
    def test_the_engine_keeps_a_zygote_for_every_four_workers_all_up_at_its_first_run(self):
        cores = len(os.sched_getaffinity(0))
        for workers, zygotes in ((1, 1), (4, 1), (5, 2), (13, 4)):
            if workers > cores:
                continue  # the budget holds no more workers than cores
            for backend in BACKENDS:
                with self.subTest(backend=backend, workers=workers):
                    engine = Engine(backend, "bind", True, workers)
                    self.addCleanup(engine.close)
                    seen, _, _, _ = engine.run()
                    self.assertFalse(seen["marked"])
                    self.assertEqual(len(engine.zygotes()), zygotes)
                    self.assertNotIn("start cold", engine.close())


if __name__ == "__main__":
    unittest.main()
