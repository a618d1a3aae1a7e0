"""One run's trouble stays its own, through the real engine under each
backend, warm and cold, as root and as an ordinary user.

A run that goes over a cap of its run fails alone, with a user error that
names the cap and how to raise it, and the runs after it go on as before;
the caps are set small (QUORVEL_RUN_MEMORY_MIB, QUORVEL_RUN_THREADS,
QUORVEL_RUN_DISK_MIB) so that a strategy touches a few hundred MB, not
gigabytes. A run whose zygote is killed under it runs again cold and answers
as if nothing happened. A worker that is stopped does no work and fails at
once; one whose temporary folder's disk is full says so.
"""

import os
import resource
import shutil
import signal
import tempfile
import time
import unittest

from qvtest import unprivileged
from qvtest.fence import needs
from qvtest.engine import ENGINE as ENGINE_PROGRAM
from qvtest.run_engine import RunEngine
from qvtest.workers import kill_zygote_under_its_run, strategy_pid, zygote_pids

MEMORY_MIB = 400
THREADS = 64
DISK_MIB = 64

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
    # One file in the run's temporary folder, grown to 256 MiB.
    "disk_file.py": '''
import os, tempfile
def strategy(df):
    with open(os.path.join(tempfile.gettempdir(), "fill"), "wb") as f:
        for _ in range(256):
            f.write(bytes(1 << 20))
    return df[["AAA"]] * 0.0
''',
    # Sixteen files, each within the cap, 128 MiB together, kept a while.
    "disk_files.py": '''
import os, tempfile, time
def strategy(df):
    for i in range(16):
        with open(os.path.join(tempfile.gettempdir(), f"part{i}"), "wb") as f:
            f.write(bytes(8 << 20))
    time.sleep(5)
    return df[["AAA"]] * 0.0
''',
    # Writes until the disk is full, and hands its weights back regardless.
    "fills.py": '''
import os, tempfile
def strategy(df):
    try:
        with open(os.path.join(tempfile.gettempdir(), "fill"), "wb") as f:
            while True:
                f.write(bytes(1 << 20))
    except OSError:
        pass
    return df[["AAA"]] * 0.0
''',
    "sleeps_long.py": '''
import time
def strategy(df):
    time.sleep(120)
    return df[["AAA"]] * 0.0
''',
    # Under bubblewrap the worker is not its namespace's first process, so
    # its own SIGSTOP stops it.
    "stops_itself.py": '''
import os, signal
def strategy(df):
    os.kill(os.getpid(), signal.SIGSTOP)
    return df[["AAA"]] * 0.0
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
    """An engine with its own temporary folder (`self.tmp`); `tmpfs_mib`
    mounts a file system of that size there, seen by that engine alone. Its
    runs go one at a time, so a warm engine keeps a single zygote."""

    def __init__(self, backend, isolation, warm, tmpfs_mib=None):
        self.tmp = tempfile.mkdtemp(prefix="qv-run-alone-")
        if isolation == "nobody":
            unprivileged.hand_over(self.tmp)
        env = {"QUORVEL_RUN_MEMORY_MIB": str(MEMORY_MIB), "QUORVEL_RUN_THREADS": str(THREADS),
               "QUORVEL_RUN_DISK_MIB": str(DISK_MIB), "TMPDIR": self.tmp, "QUORVEL_RUN_WORKERS": "1"}
        wrap = {}
        if tmpfs_mib:
            # Inside the engine's own mount namespace (isolation "bind").
            script = f'mount -t tmpfs -o size={tmpfs_mib}m tmpfs "$TMPDIR" && exec "$0"'
            wrap = {"program": "/bin/sh", "args": ["-c", script, ENGINE_PROGRAM]}
        super().__init__(backend, isolation, warm, dict(STRATEGIES, **{"prices.csv": PRICES}), env=env, **wrap)

    def run(self, name, reply=True):
        return super().run(name, "prices.csv", reply)

    def held_bytes(self):
        """What the engine's temporary folder holds in files."""
        total = 0
        for folder, _, names in os.walk(self.tmp):
            for name in names:
                try:
                    total += os.lstat(os.path.join(folder, name)).st_size
                except OSError:
                    pass
        return total

    def close(self):
        said = super().close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return said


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

                # The file-size wall, and the watch of the folder, each at 64 MiB;
                # what the run wrote goes with it.
                for name in ("disk_file.py", "disk_files.py"):
                    code, kind, limit, value, message = limit_of(engine.run(name))
                    self.assertEqual((code, kind, limit, value), (-32011, "resource_limit", "disk", DISK_MIB << 20), name)
                    self.assertTrue(message.startswith("the strategy wrote more than 64 MiB to disk"), message)
                    self.assertIn("QUORVEL_RUN_DISK_MIB", message)
                    self.assertLess(engine.held_bytes(), 4 << 20, name)

                # Nothing of it reached the engine or the next run.
                self.assertIn("result", engine.run("honest.py"))
                self.assertEqual(zygote_pids(engine.eng.proc.pid), zygotes)
                self.assertEqual(engine.call("engine.ping", None, {"caller": "headless"})["result"], {"pong": True})


class HeldWorkers(unittest.TestCase):
    @needs()
    def test_a_stopped_worker_fails_at_once_and_says_so(self):
        for backend, isolation, warm in MODES:
            with self.subTest(backend=backend, isolation=isolation, warm=warm):
                engine = Engine(backend, isolation, warm)
                self.addCleanup(engine.close)
                # The sandbox's probes and the zygote start come with the first run.
                self.assertIn("result", engine.run("honest.py"))
                engine.run("sleeps_long.py", reply=False)
                deadline = time.monotonic() + 60
                seen = [None]
                while time.monotonic() < deadline and (seen[-1] is None or seen[-2:] != seen[-1:] * 2):
                    time.sleep(0.25)  # the same worker twice: into the strategy's sleep
                    seen.append(strategy_pid(engine.eng.proc.pid))
                self.assertIsNotNone(seen[-1], "no worker started")
                os.kill(seen[-1], signal.SIGSTOP)
                reply = engine.eng.reply(timeout=30)
                error = reply.get("error")
                self.assertIsNotNone(error, reply)
                self.assertEqual((error["code"], error["data"]["kind"]), (-32013, "crashed"))
                self.assertIn("the worker was stopped by a signal", error["message"])
                if backend == "bwrap":
                    error = engine.run("stops_itself.py").get("error")
                    self.assertIn("the worker was stopped by a signal", error["message"])
                self.assertIn("result", engine.run("honest.py"))


class FullDisk(unittest.TestCase):
    @needs()
    def test_a_run_whose_temporary_folder_fills_says_so(self):
        for backend, warm in (("bwrap", True), ("landlock", False)):
            with self.subTest(backend=backend, warm=warm):
                engine = Engine(backend, "bind", warm, tmpfs_mib=48)
                self.addCleanup(engine.close)
                self.assertIn("result", engine.run("honest.py"))
                code, kind, limit, value, message = limit_of(engine.run("fills.py"))
                self.assertEqual((code, kind, limit), (-32011, "resource_limit", "disk_full"), message)
                self.assertLess(value, 1 << 20)
                self.assertTrue(message.startswith("the disk that holds the run's folder is full"), message)
                # Its files went with it: the next run has the room it had.
                self.assertIn("result", engine.run("honest.py"))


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
