"""What killed engines left behind goes when the next engine starts (their
run folders in the system's temporary folder, the per-user run base's check
folders, the anchors' temporaries) and when a project opens (its journal's
returns temporaries), each removal said on standard error; what belongs to a
live engine or writer stays.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest

from qvtest.engine import EngineProcess


def ns_now():
    return str(time.time_ns())


def dead_pid():
    """An id no process holds: a child's that ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class Leftovers(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="qv-leftovers-")
        self.home = os.path.join(self.base, "home")
        self.tmp = os.path.join(self.base, "tmp")
        self.project = os.path.join(self.base, "proj")
        for folder in (self.home, self.tmp, self.project):
            os.makedirs(folder, mode=0o700)
        self.live = subprocess.Popen(["sleep", "600"])  # a live engine's stand-in
        self.addCleanup(self.cleanup)

    def cleanup(self):
        self.live.kill()
        self.live.wait()
        shutil.rmtree(self.base, ignore_errors=True)

    def folder(self, *parts, holds=None):
        path = os.path.join(*parts)
        os.makedirs(path)
        if holds:
            with open(os.path.join(path, holds), "wb") as f:
                f.write(bytes(1 << 16))
        return path

    def file(self, *parts):
        path = os.path.join(*parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("x")
        return path

    def test_an_engine_removes_what_dead_engines_left_and_says_so(self):
        dead, live = dead_pid(), self.live.pid
        run_base = os.path.join(self.home, ".cache", "quorvel", "run")
        anchors = os.path.join(self.home, ".config", "quorvel", "anchors")
        returns = os.path.join(self.project, ".quorvel", "journal", "returns")
        dead_run = self.folder(self.tmp, f"quorvel-run-{dead}-{ns_now()}-0")
        self.folder(dead_run, "set-3", holds="fill")
        gone = [
            dead_run,
            self.folder(run_base, f"check-{dead}-{ns_now()}-4", holds="data.arrow"),
            self.file(anchors, f".journal-abc.json.{dead}.0f3a.tmp"),
        ]
        returns_gone = self.file(returns, f".run-1.parquet.{dead}.9c1d.tmp")
        kept = [
            self.folder(self.tmp, f"quorvel-run-{live}-{ns_now()}-0", holds="fill"),
            self.folder(run_base, f"check-{live}-{ns_now()}-1"),
            self.file(anchors, f".journal-abc.json.{live}.77aa.tmp"),
            self.file(returns, f".run-2.parquet.{live}.1b2c.tmp"),
            self.folder(self.tmp, f"something-{dead}-{ns_now()}-0"),
        ]
        for path in (self.home, run_base):
            os.chmod(path, 0o700)

        eng = EngineProcess(env={"TMPDIR": self.tmp}, home=self.home).start()
        try:
            eng.request("project.open", id=1, params={"path": self.project}, caller="user")
            self.assertIn("result", eng.reply(timeout=30))
        finally:
            eng.close()
        said = eng.stderr_text()
        # The engine runs with this home mounted over its own (the password
        # database's), so it names the per-user files there.
        real_home = pwd.getpwuid(os.getuid()).pw_dir
        for path in gone + [returns_gone]:
            self.assertFalse(os.path.lexists(path), path)
            named = real_home + path[len(self.home):] if path.startswith(self.home + "/") else path
            self.assertIn(f"quorvel-engine: removed {named}, left by an engine that no longer runs\n", said)
        for path in kept:
            self.assertTrue(os.path.lexists(path), path)
            self.assertNotIn(os.path.basename(path), said)


if __name__ == "__main__":
    unittest.main()
