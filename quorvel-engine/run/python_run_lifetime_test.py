"""No process of a strategy outlives its run, not even one that left the
run's process group with setsid, through the real engine and an unfenced run
(the run a reviewed strategy gets where the sandbox cannot start).

As root the engine runs under a bound throwaway home; as any other user it
runs as that user with QUORVEL_HOME (an unfenced run's light box needs the
account's own home, which nobody lacks).
"""

import hashlib
import os
import shutil
import signal
import tempfile
import time
import unittest

from qvtest import unprivileged
from qvtest.engine import EngineProcess
from qvtest.fence import without_landlock

STRATEGY = """import os, subprocess, time

MARKER = {marker!r}

def running():
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{{pid}}/cmdline", "rb") as f:
                if MARKER.encode() in f.read():
                    return True
        except OSError:
            pass
    return False

def strategy(df):
    subprocess.Popen(["setsid", "sleep", MARKER], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not running() and time.monotonic() < deadline:
        time.sleep(0.02)
    print("sleeper running" if running() else "sleeper never started")
    return df[["AAA"]] * 0 + 0.5
"""


def sleepers(marker):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def eventually(condition, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


ISOLATION = "bind" if unprivileged.is_root() else "nobody"


class RunLifetime(unittest.TestCase):
    def run_setsid_strategy(self, isolation, marker):
        home = tempfile.mkdtemp(prefix="qv-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chmod(home, 0o700)
        root = os.path.join(home, "proj")
        os.mkdir(root)
        with open(os.path.join(root, "prices.csv"), "w") as f:
            f.write("timestamp,AAA\n2024-01-02,1\n2024-01-03,3\n")
        source = STRATEGY.format(marker=marker)
        with open(os.path.join(root, "s.py"), "w") as f:
            f.write(source)
        # A kernel without Landlock: the sandbox cannot start, so the reviewed
        # run goes unfenced.
        eng = EngineProcess(isolation=isolation, home=home, preexec=without_landlock).start()
        self.addCleanup(eng.close)
        eng.request("project.open", id=1, params={"path": root}, trust={"caller": "user"})
        self.assertIn("result", eng.recv(timeout=60))
        trust = {"caller": "user", "root": root, "runtime_outside_project": True,
                 "expected_sha256": hashlib.sha256(source.encode()).hexdigest()}
        eng.request("python.run", id=2, params={"file": "s.py", "entry": "strategy", "data_path": "prices.csv",
                                                "no_ask": False}, trust=trust)
        while True:
            reply = eng.recv(timeout=180)
            if reply.get("method") != "$/progress":
                return reply

    def test_a_setsid_child_ends_with_its_run(self):
        marker = f"3600.{os.getpid()}"
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in sleepers(marker)])
        reply = self.run_setsid_strategy(ISOLATION, marker)
        self.assertIn("result", reply, reply)
        self.assertEqual(reply["result"]["stdout"], "sleeper running\n")
        self.assertTrue(eventually(lambda: not sleepers(marker)), "a setsid child outlived its run")


if __name__ == "__main__":
    unittest.main()
