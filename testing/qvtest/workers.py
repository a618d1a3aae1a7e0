"""The strategy workers an engine runs, seen through /proc.

    with MostWorkers(eng.proc.pid) as seen:
        ...  # a request
    assert seen.most > 1
"""

import os
import signal
import threading
import time


def _below(pid, role):
    """The processes `quorvel-engine <role>` below `pid` now."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
            with open("/proc/%d/cmdline" % p, "rb") as f:
                if f.read().split(b"\0")[1:2] == [role]:
                    found.append(p)
        except OSError:
            pass
    return found


def worker_pids(pid):
    """The worker processes (`quorvel-engine --worker`, spawned cold or
    forked warm) below `pid` now."""
    return _below(pid, b"--worker")


def _zygote_role_pids(pid):
    """The processes below `pid` with a zygote's role on their command lines:
    the zygotes, and the leaders and watchers of their runs, which are forked
    from a zygote and keep its command line."""
    return _below(pid, b"--worker-zygote")


def zygote_pids(pid):
    """The start-up processes warm workers fork from below `pid` now. A run's
    leader lives below its zygote, and under bubblewrap the watcher of a run
    beside its zygote, younger, below the same bubblewrap process; each stays
    for a moment after it reported the worker's end, and none is counted."""
    role = set(_zygote_role_pids(pid))
    eldest = {}
    for p in role:
        try:
            parent, started = _stat(p)
        except OSError:
            continue  # ended meanwhile
        if parent in role:
            continue
        key = p if parent == pid else parent
        if key not in eldest or started < eldest[key][1]:
            eldest[key] = (p, started)
    return sorted(p for p, _ in eldest.values())


def strategy_pid(pid):
    """The process a strategy runs in below `pid` now, cold or warm, or None:
    the worker in the deepest PID namespace (each run's worker is in one of
    its own), the youngest where two are."""
    def depth(p):
        with open("/proc/%d/status" % p) as f:
            for line in f:
                if line.startswith("NSpid:"):
                    return len(line.split()) - 1
        return 0
    found = []
    for p in set(worker_pids(pid)) | set(_zygote_role_pids(pid)):
        try:
            found.append((depth(p), _stat(p)[1], p))
        except OSError:
            pass  # ended meanwhile
    return max(found)[2] if found else None


def _stat(pid):
    """(parent pid, start time in clock ticks since boot) of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[1]), int(fields[19])


def kill_zygote_under_its_run(pid, timeout=120):
    """Once a warm run below the engine `pid` has run for a while (not a
    zygote's own start-up probe, which ends at once), SIGKILL to the zygote
    it forked from, and gives its pid. That is the oldest process of the
    role on the worker's line of parents or beside it (under bubblewrap, the
    first process of each run and the zygote are children of bubblewrap's
    own); leaders share the role on their command lines."""
    deadline = time.monotonic() + timeout
    seen = set()
    while time.monotonic() < deadline:
        zygotes = _zygote_role_pids(pid)
        running = {w for z in zygotes for w in worker_pids(z)} & seen
        if running:
            line, p = [], min(running)
            while p not in (pid, 0, 1):
                p = _stat(p)[0]
                line.append(p)
            near = [z for z in zygotes if z in line or (_stat(z)[0] in line and _stat(z)[0] != pid)]
            zygote = min(near, key=lambda z: _stat(z)[1])
            os.kill(zygote, signal.SIGKILL)
            return zygote
        seen = {w for z in zygotes for w in worker_pids(z)}
        time.sleep(0.5)
    raise AssertionError("no warm run to kill the zygote under")


class MostWorkers:
    """The most workers seen below `pid` at once, sampled every 10 ms, and
    `spans`: when each worker was first and last seen."""

    def __init__(self, pid):
        self.pid, self.most, self.spans = pid, 0, {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _watch(self):
        while not self._stop.wait(0.01):
            now = worker_pids(self.pid)
            self.most = max(self.most, len(now))
            seen = time.monotonic()
            for p in now:
                self.spans.setdefault(p, [seen, seen])[1] = seen

    def lasting(self, seconds):
        """The (first, last) spans of the workers seen for at least `seconds`,
        earliest first: the runs of a strategy that takes that long, not the
        short probes of zygotes starting meanwhile."""
        return sorted(tuple(s) for s in self.spans.values() if s[1] - s[0] >= seconds)


def most_at_once(spans):
    """The most of these (first, last) spans that share a moment; spans seen
    in the same sample share it."""
    ends = sorted([(first, 1) for first, _ in spans] + [(last, -1) for _, last in spans], key=lambda e: (e[0], -e[1]))
    most = now = 0
    for _, step in ends:
        now += step
        most = max(most, now)
    return most
