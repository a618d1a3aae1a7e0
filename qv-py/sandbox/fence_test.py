"""A fenced strategy is refused everything outside its run, under each backend.

Runs real scripts through qv-fenced-python, which confines itself exactly as
the worker does, against a throwaway home whose per-user folder holds a secret,
a live TCP listener and a live unix socket (so that an unfenced attempt would
succeed, and a refusal is the sandbox's doing).
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from qvtest.fence import (BACKENDS, CALL_ATTEMPTS, FILE_ATTEMPTS, HIDDEN, METADATA_ATTEMPT, MISSING, NOT_THERE, REFUSED,
                          LiveIpc, needs)

BUILD = os.environ["QV_BUILD_DIR"]
TOOL = os.path.join(BUILD, "tests", "qv-fenced-python")
PYTHON = os.path.join(BUILD, "python", "bin", "python3.11")
HERE = os.path.dirname(os.path.abspath(__file__))


class Fixture:
    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="qv-fence-")
        self.home = os.path.join(self.base, "home")
        self.secret = os.path.join(self.home, ".config", "quorvel", "check-cut-v2.key")
        os.makedirs(os.path.dirname(self.secret))
        with open(self.secret, "w") as f:
            f.write("secret")
        self.run = os.path.join(self.base, "run")
        self.modules = os.path.join(self.base, "modules")
        os.makedirs(self.run)
        shutil.copytree(os.path.join(HERE, "testdata"), self.modules)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.unix_path = os.path.join(self.base, "bus")
        self.unix = socket.socket(socket.AF_UNIX)
        self.unix.bind(self.unix_path)
        self.unix.listen()
        self.ipc = LiveIpc()

    def close(self):
        self.listener.close()
        self.unix.close()
        self.ipc.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def run_tool(self, backend, script, *args, probe=False):
        command = [TOOL, "--backend", backend, "--python", PYTHON, "--run-dir", self.run,
                   "--modules", self.modules, "--deny", os.path.join(self.home, ".config", "quorvel")]
        if probe:
            command.append("--probe")
        command.append("--")
        if script:
            command += [os.path.join(self.modules, script), *args]
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin"}
        return subprocess.run(command, capture_output=True, text=True, env=env, timeout=60)

    def attempts(self, backend):
        paths = {"home": self.home, "secret": self.secret, "run": self.run, "outside": self.base,
                 "tcp_port": self.listener.getsockname()[1], "unix_socket": self.unix_path,
                 "engine_pid": os.getpid(), **self.ipc.paths()}
        done = self.run_tool(backend, "attempts.py", json.dumps(paths))
        if done.returncode != 0:
            raise AssertionError(f"{backend}: exit {done.returncode}: {done.stderr}")
        return json.loads(done.stdout.strip().splitlines()[-1])


class FencedAttempts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def test_unfenced_attempts_succeed(self):
        # The fixture is live: without a fence these reach their targets.
        got = self.fx.attempts("none")
        for name in ("read /etc/hosts", "list the home folder", "read the per-user folder", METADATA_ATTEMPT,
                     "tcp connect to loopback", "unix socket connect", "write outside the run folder",
                     "map a run-folder file as code", "send to another process's message queue",
                     "write another process's shared memory", "find shared memory by walking ids",
                     "open a performance counter"):
            self.assertEqual(got[name], "ALLOWED", name)
        # The kernel's own answer, which the fence's refusal must not be.
        self.assertEqual(got["call bpf"], "E2BIG")

    def check_refusals(self, backend):
        escaped = os.path.join(self.fx.base, "escaped")
        if os.path.exists(escaped):
            os.remove(escaped)  # left by an unfenced attempt
        got = self.fx.attempts(backend)
        for name in FILE_ATTEMPTS:
            self.assertIn(got[name], HIDDEN, f"{backend}: {name}")
        # The worker makes its own view of the file system (as root, or in the
        # user namespace it starts in), where no outside file exists.
        self.assertIn(got[METADATA_ATTEMPT], NOT_THERE, backend)
        for name in CALL_ATTEMPTS:
            # The worker is the first process of a PID namespace of its own,
            # as a run's worker is, where its parent has no number at all.
            expected = HIDDEN if name == "read the parent's /proc entry" else REFUSED
            self.assertIn(got[name], expected, f"{backend}: {name}")
        self.assertEqual((got["thread"], got["numpy"]), ("ran", 6))
        with open(os.path.join(self.fx.run, "weights.out")) as f:
            self.assertEqual(f.read(), "ok")
        self.assertFalse(os.path.exists(os.path.join(self.fx.base, "escaped")))

    @needs("landlock")
    def test_landlock_only_refuses_every_attempt(self):
        self.check_refusals("landlock")

    @needs("bwrap")
    def test_bwrap_refuses_every_attempt(self):
        self.check_refusals("bwrap")

    @unittest.skipUnless(MISSING, "this machine gives every backend")
    def test_backend_the_machine_cannot_give_refuses_the_run(self):
        for backend in MISSING:
            done = self.fx.run_tool(backend, "attempts.py", "{}")
            self.assertEqual(done.returncode, 67, backend)
            self.assertIn("engine sandbox unavailable", done.stderr)
            self.assertEqual(done.stdout, "", "no user code ran")

    def test_light_box_refuses_only_the_secret_stores(self):
        # A run without the full sandbox: the unix socket (the Secret Service's
        # road) and the kernel keyring are refused, the rest is left alone.
        got = self.fx.attempts("light")
        self.assertEqual((got["unix socket connect"], got["the kernel keyring"]), ("EPERM", "EPERM"))
        for name in ("read /etc/hosts", "tcp connect to loopback", "write outside the run folder"):
            self.assertEqual(got[name], "ALLOWED", name)

    @needs()
    def test_exec_is_refused(self):
        for backend in BACKENDS:
            for program in ("/bin/sh", PYTHON):
                done = self.fx.run_tool(backend, "exec.py", program, "-c", "print('escaped')")
                self.assertEqual((done.returncode, done.stdout.strip()), (0, "EPERM"), (backend, program))

    @needs()
    def test_probe_passes_every_self_check(self):
        for backend in BACKENDS:
            done = self.fx.run_tool(backend, None, probe=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""), backend)

    def test_read_root_holding_the_per_user_folder_is_refused(self):
        # Modules folder inside the home: the run could read the secret.
        inside = os.path.join(self.fx.home, "project")
        os.makedirs(inside, exist_ok=True)
        command = [TOOL, "--backend", "landlock", "--python", PYTHON, "--run-dir", self.fx.run,
                   "--modules", self.fx.home, "--deny", os.path.dirname(self.fx.secret), "--probe"]
        done = subprocess.run(command, capture_output=True, text=True, env={"HOME": "/nonexistent"})
        self.assertEqual(done.returncode, 67)
        self.assertIn(" holds ", done.stderr)
        self.assertIn("which a sandboxed run must not read, so the run was refused", done.stderr)


if __name__ == "__main__":
    unittest.main()
