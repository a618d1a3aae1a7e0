"""Drive the real quorvel-engine over pipes, as an agent's launcher would.

    with EngineProcess() as eng:
        eng.send({"jsonrpc": "2.0", "id": 1, "method": "engine.ping",
                  "trust": {"caller": "headless"}})
        assert eng.recv()["result"] == {"pong": True}

Every engine started here runs under a throwaway home, never the real one.
The engine finds its per-user folder through the password database, which
HOME and QUORVEL_HOME cannot redirect for a user that has a home, so:

- isolation "bind" (the default): the engine runs in a private mount
  namespace (`unshare --mount`, we run as root) with a fresh temporary folder
  bind-mounted over the real user's password-database home; HOME and
  QUORVEL_HOME name the same folder. The engine keeps the real user id.
- isolation "nobody": the engine runs as nobody, whose home is /nonexistent,
  with QUORVEL_HOME set to the temporary folder (see unprivileged.py); use it
  where a test needs permission checks that root would pass.

`hide_bwrap=True` (as root) starts the engine in a mount namespace where
/usr/bin/bwrap is an empty device that cannot be executed, as on a machine
without bubblewrap; `preexec` is run in the child before anything else (for
example `fence.without_landlock`).

Lines are read with timeouts on a background thread; stderr is collected.
"""

import json
import os
import pwd
import queue
import shutil
import subprocess
import tempfile
import threading

from qvtest import unprivileged

BUILD_DIR = os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ENGINE = os.path.join(BUILD_DIR, "bin", "quorvel-engine")


SETPRIV_NOBODY = ["setpriv", "--reuid", str(unprivileged.NOBODY), "--regid", str(unprivileged.NOBODY),
                  "--clear-groups"]


def _bind_prefix(home):
    """argv prefix that runs a program with `home` mounted over the real home."""
    real_home = pwd.getpwuid(os.getuid()).pw_dir
    script = 'mount --bind "$0" "$1" && shift && exec "$@"'
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, home, real_home]


def in_home(home, argv):
    """argv that runs a helper program under the per-user folder an engine
    started here with this home uses."""
    return _bind_prefix(home) + list(argv) if os.geteuid() == 0 else list(argv)


def _hide_bwrap_prefix():
    """argv prefix that runs a program where bubblewrap cannot be executed."""
    from qvtest.fence import BWRAP  # not at the top: importing it probes the machine
    script = 'mount --bind /dev/null "$0" && exec "$@"'
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, BWRAP]


class EngineProcess:
    def __init__(self, args=(), isolation="bind", env=None, home=None, hide_bwrap=False, preexec=None, program=None):
        self.program = program or ENGINE  # another build's engine, for a benchmark beside it
        self.args = list(args)
        self.isolation = isolation
        self.hide_bwrap = hide_bwrap
        self.preexec = preexec
        self.extra_env = env or {}
        self._own_home = home is None
        self.home = home
        self.proc = None
        self._lines = queue.Queue()
        self._stderr = []
        self._threads = []

    # -- lifecycle ---------------------------------------------------------

    def start(self):
        if self.home is None:
            self.home = tempfile.mkdtemp(prefix="qv-home-")
            os.chmod(self.home, 0o700)
        env = unprivileged.environment(self.home, self.extra_env)
        argv = [self.program] + self.args
        kwargs = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        steps = [self.preexec] if self.preexec else []
        if self.isolation == "bind" and os.geteuid() == 0:
            argv = _bind_prefix(self.home) + argv
        elif self.isolation == "nobody":
            unprivileged.hand_over(self.home)
            if self.hide_bwrap and unprivileged.is_root():
                argv = SETPRIV_NOBODY + argv  # after the mount below, which needs root
            else:
                steps.append(unprivileged.demote)
        else:
            raise RuntimeError("no way to give the engine a throwaway home without root")
        if self.hide_bwrap:
            if not unprivileged.is_root():
                raise RuntimeError("hiding bubblewrap needs root")
            argv = _hide_bwrap_prefix() + argv
        if steps:
            def preexec():
                for step in steps:
                    step()
            kwargs["preexec_fn"] = preexec
        self.proc = subprocess.Popen(argv, **kwargs)
        self._threads = [
            threading.Thread(target=self._pump_stdout, daemon=True),
            threading.Thread(target=self._pump_stderr, daemon=True),
        ]
        for t in self._threads:
            t.start()
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def close(self, timeout=20):
        """Ends input, waits for the exit; gives the exit status."""
        if self.proc is None:
            return None
        if self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        for t in self._threads:
            t.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        if self._own_home and self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None
        return rc

    # -- input -------------------------------------------------------------

    def send_raw(self, data):
        """Writes bytes (or text) as they are, no newline added."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send_line(self, line):
        self.send_raw((line.encode("utf-8") if isinstance(line, str) else line) + b"\n")

    def send(self, message):
        self.send_line(json.dumps(message, separators=(",", ":")))

    def request(self, method, id=1, params=None, trust=None, caller="headless"):
        """Sends a request with the trust member a launcher would set."""
        msg = {"jsonrpc": "2.0", "id": id, "method": method}
        if params is not None:
            msg["params"] = params
        msg["trust"] = trust if trust is not None else {"caller": caller}
        self.send(msg)

    # -- output ------------------------------------------------------------

    def recv_line(self, timeout=10):
        """The next output line as bytes without its newline; None at end."""
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no line from the engine within %s s" % timeout)

    def recv(self, timeout=10):
        line = self.recv_line(timeout)
        if line is None:
            raise AssertionError("the engine's output ended")
        return json.loads(line)

    def reply(self, timeout=10):
        """The next message that is not a progress notice."""
        while True:
            m = self.recv(timeout)
            if m.get("method") != "$/progress":
                return m

    def recv_all(self, timeout=20):
        """Every remaining line until the output ends (input should be closed)."""
        lines = []
        while True:
            line = self.recv_line(timeout)
            if line is None:
                return lines
            lines.append(line)

    def stderr_text(self):
        return b"".join(self._stderr).decode("utf-8", "replace")

    def _pump_stdout(self):
        for line in self.proc.stdout:
            self._lines.put(line[:-1] if line.endswith(b"\n") else line)
        self._lines.put(None)

    def _pump_stderr(self):
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            self._stderr.append(chunk)


def run_engine(args, isolation="bind", stdin=b"", timeout=30):
    """Runs the engine once to its end: (status, output lines, stderr text)."""
    with EngineProcess(args, isolation=isolation) as eng:
        eng.send_raw(stdin)
        eng.proc.stdin.close()
        out = eng.recv_all(timeout)
        rc = eng.close()
        return rc, out, eng.stderr_text()
