"""One run's trouble stays its own, through the real engine under each
backend, warm and cold, as root and as an ordinary user.

A run that goes over a cap of its run fails alone, with a user error that
names the cap and how to raise it, and the runs after it go on as before;
the caps are set small (QUORVEL_RUN_MEMORY_MIB, QUORVEL_RUN_THREADS) so that
a strategy touches a few hundred MB, not gigabytes. A run whose zygote is
killed under it runs again cold and answers as if nothing happened.
"""

import resource
import unittest

from qvtest.fence import needs
from qvtest.run_engine import RunEngine
from qvtest.workers import kill_zygote_under_its_run, zygote_pids

MEMORY_MIB = 400
THREADS = 64

STRATEGIES = {
    "honest.py": '''
import numpy as np
def strategy(df):
    return (df[["AAA"]] * 0.0 + np.ones(len(df))[:, None] * 0.5)
''',
    # Touches 16 MB at a time, up to 1.5 GB: far past the cap, if nothing stops it.
    "memory.py": '''
import numpy as np
def strategy(df):
    held = []
    for _ in range(96):
        held.append(np.ones(2 * 1024 * 1024))
    return df[["AAA"]] * 0.0
''',
    # A thread loop that would run to 2,000 threads, each waiting.
    "threads.py": '''
import threading
def strategy(df):
    stop = threading.Event()
    for _ in range(2000):
        threading.Thread(target=stop.wait, daemon=True).start()
    stop.set()
    return df[["AAA"]] * 0.0
''',
    "sleeps.py": '''
import time
def strategy(df):
    time.sleep(3)
    return df[["AAA"]] * 0.0 + 0.25
''',
    # Every descriptor it can have, kept open, leaves none for the weights.
    "descriptors.py": '''
import os
def strategy(df):
    held = []
    try:
        while True:
            held.append(os.open("/dev/null", os.O_RDONLY))
    except OSError:
        pass
    return df[["AAA"]] * 0.0
''',
}

PRICES = "timestamp,AAA\n" + "".join(f"2024-01-{d:02d},{d * 1.5:.2f}\n" for d in range(2, 30))

# (backend, isolation, warm): the three modes the trouble was found in, and
# the fourth beside them.
MODES = [("bwrap", "bind", True), ("landlock", "nobody", True), ("landlock", "bind", False),
         ("bwrap", "nobody", False)]


class Engine(RunEngine):
    def __init__(self, backend, isolation, warm):
        super().__init__(backend, isolation, warm, dict(STRATEGIES, **{"prices.csv": PRICES}),
                         env={"QUORVEL_RUN_MEMORY_MIB": str(MEMORY_MIB), "QUORVEL_RUN_THREADS": str(THREADS)})

    def run(self, name, reply=True):
        return super().run(name, "prices.csv", reply)


def limit_of(reply):
    error = reply.get("error")
    if not error:
        return None
    data = error["data"]
    return error["code"], data["kind"], data.get("limit"), data.get("value"), error["message"]


class RunLimits(unittest.TestCase):
    @needs()
    def test_a_run_over_a_cap_fails_alone_and_says_which(self):
        descriptors = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        for backend, isolation, warm in MODES:
            with self.subTest(backend=backend, isolation=isolation, warm=warm):
                engine = Engine(backend, isolation, warm)
                self.addCleanup(engine.close)
                self.assertIn("result", engine.run("honest.py"))
                zygotes = zygote_pids(engine.eng.proc.pid)
                self.assertEqual(len(zygotes), 1 if warm else 0)

                code, kind, limit, value, message = limit_of(engine.run("memory.py"))
                self.assertEqual((code, kind, limit, value), (-32011, "resource_limit", "memory", MEMORY_MIB << 20))
                self.assertTrue(message.startswith("the strategy used more than 400 MiB of memory"), message)
                self.assertIn("QUORVEL_RUN_MEMORY_MIB", message)

                code, kind, limit, value, message = limit_of(engine.run("threads.py"))
                self.assertEqual((code, kind, limit, value), (-32011, "resource_limit", "threads", THREADS))
                self.assertTrue(message.startswith("the strategy ran more than 64 threads"), message)

                code, kind, limit, value, message = limit_of(engine.run("descriptors.py"))
                self.assertEqual((code, kind, limit, value), (-32011, "resource_limit", "descriptors", descriptors))

                # Nothing of it reached the engine or the next run.
                self.assertIn("result", engine.run("honest.py"))
                self.assertEqual(zygote_pids(engine.eng.proc.pid), zygotes)
                self.assertEqual(engine.call("engine.ping", None, {"caller": "headless"})["result"], {"pong": True})


class ZygoteDeath(unittest.TestCase):
    @needs()
    def test_a_run_outlives_its_killed_zygote_by_running_again_cold(self):
        for backend, isolation in (("bwrap", "bind"), ("landlock", "nobody")):
            with self.subTest(backend=backend, isolation=isolation):
                engine = Engine(backend, isolation, True)
                self.addCleanup(engine.close)
                engine.run("sleeps.py", reply=False)
                killed = kill_zygote_under_its_run(engine.eng.proc.pid)
                reply = engine.eng.reply(timeout=180)
                self.assertIn("result", reply, reply)
                self.assertEqual(reply["result"]["preview"][0][1], 0.25)
                # The next run starts a new zygote and forks from it.
                self.assertIn("result", engine.run("honest.py"))
                self.assertNotIn(killed, zygote_pids(engine.eng.proc.pid))
                self.assertEqual(len(zygote_pids(engine.eng.proc.pid)), 1)
                said = engine.close()
                self.assertIn("a warm start-up process ended during a run; the run starts again cold", said)


if __name__ == "__main__":
    unittest.main()
