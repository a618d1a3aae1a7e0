"""python.run inside the engine sandbox, through the real engine and its worker.

The strategy imports the sandbox's attempts script, which tries what a
strategy must not do and prints what it got; the engine's home holds a secret
in its per-user folder, and a live TCP listener and unix socket wait, so that
an attempt outside the fence would succeed, and another process's System V
message queue and shared memory wait too. The backend is forced with
QUORVEL_SANDBOX_BACKEND: each one this machine gives, and settings it cannot
honour, which refuse every run. Runs go as root and as an ordinary user
(nobody), with and without bubblewrap on the machine; the unboxed run is
what a kernel without Landlock gets.
"""

import hashlib
import json
import os
import shutil
import socket
import unittest

from qvtest import unprivileged
from qvtest.engine import EngineProcess
from qvtest.fence import (BACKENDS, CALL_ATTEMPTS, FILE_ATTEMPTS, HIDDEN, METADATA_ATTEMPT, NOT_THERE, REFUSED,
                          LiveIpc, needs, without_landlock)
from qvtest.workers import zygote_pids

SOURCE_DIR = os.environ["QV_SOURCE_DIR"]
ATTEMPTS = os.path.join(SOURCE_DIR, "qv-py", "sandbox", "testdata", "attempts.py")

STRATEGY = """import json, os, sys

PATHS = json.loads({paths!r})

def strategy(df):
    paths = dict(PATHS, run=os.environ["TMPDIR"])
    sys.argv = ["attempts", json.dumps(paths)]
    import attempts  # prints one JSON line of what each attempt got
    return df[["AAA"]] * 0 + 0.5
"""

UNCAUGHT = """def strategy(df):
    open("/etc/hosts").read()
    return df
"""

TAMPER = """import os

def strategy(df):
    with open({secret!r}, "w") as f:
        f.write("tampered")
    with open(os.path.join(os.path.dirname({secret!r}), "check-answers.v1"), "w") as f:
        f.write("planted")
    return df[["AAA"]] * 0 + 0.5
"""

# The code gate refuses a new Python process whatever the strategy does with
# the error, and that refusal decides the run.
PYTHON_AGAIN = """import subprocess, sys

def strategy(df):
    try:
        subprocess.run([sys.executable, "-c", "pass"])
    except OSError:
        pass
    return df[["AAA"]] * 0 + 0.5
"""

DENIED = """def strategy(df):
    raise PermissionError(13, "denied by the strategy itself")
"""


class Fixture:
    """A project in a throwaway engine home, with the live targets of the attempts."""

    def __init__(self, backend, isolation="bind", hide_bwrap=False, preexec=None, warm=True):
        env = {"QUORVEL_SANDBOX_BACKEND": backend} if backend is not None else {}
        if not warm:
            env["QUORVEL_WARM_START"] = "off"
        self.eng = EngineProcess(env=env, isolation=isolation, hide_bwrap=hide_bwrap, preexec=preexec).start()
        home = os.path.realpath(self.eng.home)
        self.root = os.path.join(home, "proj")
        os.mkdir(self.root)
        self.secret = os.path.join(home, ".config", "quorvel", "check-cut-v2.key")
        os.makedirs(os.path.dirname(self.secret), exist_ok=True)
        with open(self.secret, "w") as f:
            f.write("secret")
        with open(os.path.join(self.root, "prices.csv"), "w") as f:
            f.write("timestamp,AAA\n2024-01-02,1\n2024-01-03,3\n")
        shutil.copy(ATTEMPTS, os.path.join(self.root, "attempts.py"))
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.unix_path = os.path.join(home, "bus")
        self.unix = socket.socket(socket.AF_UNIX)
        self.unix.bind(self.unix_path)
        self.unix.listen()
        self.ipc = LiveIpc()
        paths = {"home": home, "secret": self.secret, "outside": self.root,
                 "tcp_port": self.listener.getsockname()[1], "unix_socket": self.unix_path,
                 "engine_pid": self.eng.proc.pid, "skip": ["start Python again"], **self.ipc.paths()}
        self.write("s.py", STRATEGY.format(paths=json.dumps(paths)))
        self.write("uncaught.py", UNCAUGHT)
        self.write("denied.py", DENIED)
        self.write("python_again.py", PYTHON_AGAIN)
        self.write("tamper.py", TAMPER.format(secret=self.secret))
        if isolation == "nobody":
            unprivileged.hand_over(home)
        self.next_id = 0
        reply = self.call("project.open", {"path": self.root}, {"caller": "user"})
        assert "result" in reply, reply

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def close(self):
        self.listener.close()
        self.unix.close()
        self.ipc.close()
        self.eng.close()

    def call(self, method, params, trust):
        self.next_id += 1
        self.eng.request(method, id=self.next_id, params=params, trust=trust)
        return self.eng.reply(timeout=180)

    def run(self, file, **params):
        with open(os.path.join(self.root, file), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        trust = {"caller": "user", "root": self.root, "runtime_outside_project": True, "expected_sha256": digest}
        return self.call("python.run", dict({"file": file, "entry": "strategy", "data_path": "prices.csv"}, **params),
                         trust)

    def attempts(self, reply):
        result = reply["result"]
        return json.loads(result["stdout"].strip().splitlines()[-1])

    def warm(self):
        """Whether the engine holds a zygote: after a run, that its run forked
        from it (a failed fork lets the zygote go)."""
        return bool(zygote_pids(self.eng.proc.pid))


class FencedPythonRun(unittest.TestCase):
    def check_fenced(self, backend, no_ask, fence=None, **engine):
        """A run under `backend` (None: the setting unset) that `fence` confines,
        forked warm from the engine's zygote and started cold."""
        for warm in (True, False):
            with self.subTest(warm=warm):
                self.check_fenced_once(backend, no_ask, fence or backend, warm, **engine)

    def check_fenced_once(self, backend, no_ask, fence, warm, **engine):
        fx = Fixture(backend, warm=warm, **engine)
        self.addCleanup(fx.close)
        reply = fx.run("s.py", no_ask=no_ask)
        self.assertIn("result", reply, reply)
        self.assertEqual(reply["result"]["fence"], fence)
        self.assertEqual(fx.warm(), warm)
        got = fx.attempts(reply)
        for name in FILE_ATTEMPTS:
            self.assertIn(got[name], HIDDEN, (backend, name))
        # Every fenced run sees its own view of the file system only.
        self.assertIn(got[METADATA_ATTEMPT], NOT_THERE, backend)
        for name in set(CALL_ATTEMPTS) - {"start Python again"}:
            # The worker is the first process of a PID namespace of its own,
            # where its parent has no number at all.
            expected = HIDDEN if name == "read the parent's /proc entry" else REFUSED
            self.assertIn(got[name], expected, (backend, name))
        self.assertEqual((got["thread"], got["numpy"]), ("ran", 6))
        self.assertFalse(os.path.exists(os.path.join(fx.root, "escaped")))
        self.assertEqual(reply["result"]["preview"][0][1], 0.5)
        self.assertTrue(reply["result"]["weights_path"].startswith(os.path.join(fx.root, ".quorvel", "cache")))
        # The run's copy of the project's modules and its run folder are gone;
        # while the engine lives, its zygote's own folder stays, empty.
        tmp = unprivileged.temporary_folder()
        for name in os.listdir(tmp):
            if name.startswith(f"quorvel-run-{fx.eng.proc.pid}-"):
                self.assertEqual(os.listdir(os.path.join(tmp, name)), [], name)

        reply = fx.run("python_again.py", no_ask=no_ask)
        self.assertEqual(reply["error"]["data"]["kind"], "python_child_refused", reply)

        # A refusal the strategy does not catch ends the run with the sandbox's hint.
        reply = fx.run("uncaught.py", no_ask=no_ask)
        error = reply["error"]
        self.assertEqual(error["data"]["kind"], "user_exception", error)
        self.assertTrue(error["data"]["sandbox_hint"], error)
        self.assertIn("Strategies run in a sandbox.", error["message"])

    @needs("landlock")
    def test_landlock_fences_a_reviewed_run(self):
        self.check_fenced("landlock", False)

    @needs("bwrap")
    def test_bubblewrap_fences_reviewed_and_unreviewed_runs(self):
        for no_ask in (False, True, None):
            with self.subTest(no_ask=no_ask):
                self.check_fenced("bwrap", no_ask)

    @needs()
    def test_an_ordinary_user_is_fenced_by_each_backend(self):
        # The run folder turns noexec only inside the user namespace a run
        # gets; the probe must get it too, or Landlock alone never passes.
        for backend in BACKENDS:
            with self.subTest(backend=backend):
                self.check_fenced(backend, False, isolation="nobody")

    @needs("landlock")
    def test_without_bubblewrap_a_reviewed_run_is_fenced_by_landlock(self):
        for isolation in ("bind", "nobody"):
            with self.subTest(isolation=isolation):
                self.check_fenced(None, False, fence="landlock", isolation=isolation, hide_bwrap=True)

    def test_a_setting_that_cannot_be_honoured_refuses_every_run(self):
        for value, reason in (("", "QUORVEL_SANDBOX_BACKEND names no sandbox backend (); use auto, bwrap, "
                                   "bwrap:<program> or landlock"),
                              ("none", "QUORVEL_SANDBOX_BACKEND names no sandbox backend (none); use auto, bwrap, "
                                       "bwrap:<program> or landlock"),
                              ("bwrap:/bin/false", "bwrap: exit status: 1: ")):
            with self.subTest(value=value):
                fx = Fixture(value)
                self.addCleanup(fx.close)
                for no_ask in (False, True):
                    reply = fx.run("s.py", no_ask=no_ask)
                    self.assertEqual(reply["error"]["data"]["kind"], "engine_sandbox_unavailable", reply)
                    self.assertEqual(reply["error"]["message"], "the engine sandbox cannot start on this machine, "
                                                                "so the run was refused (" + reason + ")")
                fx.eng.close()
                self.assertIn("quorvel-engine: the sandbox that QUORVEL_SANDBOX_BACKEND asks for cannot start, so "
                              "strategy runs are refused: " + reason + "\n", fx.eng.stderr_text())

    @needs("landlock")
    def test_landlock_alone_refuses_a_run_without_review(self):
        fx = Fixture("landlock")
        self.addCleanup(fx.close)
        for no_ask in (True, None):
            reply = fx.run("s.py", no_ask=no_ask)
            self.assertEqual(reply["error"]["code"], -32010, reply)
            self.assertEqual(reply["error"]["message"],
                             "the engine sandbox cannot start on this machine, so the run was refused (only Landlock "
                             "is available here, and a run without a review needs bubblewrap)")

    def test_without_the_sandbox_only_a_reviewed_run_goes_and_unfenced(self):
        fx = Fixture(None, preexec=without_landlock)
        self.addCleanup(fx.close)
        refusal = ("the engine sandbox cannot start on this machine, so the run was refused "
                   "(Landlock is not available on this kernel)")
        for no_ask in (True, None):
            reply = fx.run("s.py", no_ask=no_ask)
            self.assertEqual(reply["error"]["code"], -32010, reply)
            self.assertEqual(reply["error"]["data"]["kind"], "engine_sandbox_unavailable")
            self.assertEqual(reply["error"]["message"], refusal)
        reply = fx.run("s.py", no_ask=False)
        self.assertNotIn("fence", reply["result"])
        got = fx.attempts(reply)
        # Unboxed: only the light box holds (the secret stores' roads are shut).
        self.assertEqual((got["unix socket connect"], got["the kernel keyring"]), ("EPERM", "EPERM"))
        self.assertEqual(got["tcp connect to loopback"], "ALLOWED")
        # An unboxed run that rewrites the cut key and plants answers: both
        # are put back as they were when the run began.
        reply = fx.run("tamper.py", no_ask=False)
        self.assertIn("result", reply, reply)
        with open(fx.secret) as f:
            self.assertEqual(f.read(), "secret")
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(fx.secret), "check-answers.v1")))
        # Outside the sandbox a permission error gets no word about it.
        reply = fx.run("denied.py", no_ask=False)
        self.assertEqual(reply["error"]["data"]["kind"], "user_exception", reply)
        self.assertFalse(reply["error"]["data"]["sandbox_hint"])
        self.assertNotIn("Strategies run in a sandbox.", reply["error"]["message"])


if __name__ == "__main__":
    unittest.main()
