"""Pipelined engine.ping through one engine: throughput, latency, memory.

    build/python/bin/python3.11 bench/engine_ping.py [--requests N]

Runs the real build/bin/quorvel-engine under a throwaway home (the test
harness's isolation), writes N ping lines as fast as the pipe takes them while
a reader counts the answers, samples the engine's resident memory every
100,000 answers, then measures single round trips one at a time, and last the
engine alone: the same lines from a file, answers into a file, no client.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testing"))
from qvtest.engine import ENGINE, EngineProcess, _bind_prefix  # noqa: E402

LINE = b'{"jsonrpc":"2.0","id":%d,"method":"engine.ping","trust":{"caller":"headless"}}\n'


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pipelined(eng, n):
    engine_pid = eng.proc.pid
    # With the bind isolation the engine is a child of unshare/sh; find it.
    for _ in range(50):
        kids = [int(p) for p in os.listdir("/proc") if p.isdigit() and _is_engine(int(p), eng.proc.pid)]
        if kids:
            engine_pid = kids[0]
            break
        time.sleep(0.01)

    def writer():
        chunk = 2000
        for start in range(0, n, chunk):
            eng.proc.stdin.write(b"".join(LINE % i for i in range(start, min(n, start + chunk))))
        eng.proc.stdin.flush()

    samples = []
    t0 = time.perf_counter()
    w = threading.Thread(target=writer)
    w.start()
    for i in range(n):
        line = eng.recv_line(timeout=60)
        assert line is not None and line.endswith(b'"result":{"pong":true}}'), line
        if (i + 1) % 100_000 == 0:
            samples.append(rss_kib(engine_pid))
    elapsed = time.perf_counter() - t0
    w.join()
    return elapsed, samples


def _is_engine(pid, ancestor):
    try:
        exe = os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return False
    if not exe.endswith("quorvel-engine"):
        return False
    while pid > 1:
        try:
            with open("/proc/%d/stat" % pid) as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            return False
        if pid == ancestor:
            return True
    return False


def round_trips(eng, n):
    times = []
    for i in range(n):
        t = time.perf_counter()
        eng.send_raw(LINE % (10_000_000 + i))
        eng.recv_line(timeout=10)
        times.append(time.perf_counter() - t)
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.99)]


def engine_alone(n):
    """Input from a file, answers to a file: the engine's own rate, no client."""
    with tempfile.TemporaryDirectory(prefix="qv-bench-") as tmp:
        home = os.path.join(tmp, "home")
        os.mkdir(home, 0o700)
        src, dst = os.path.join(tmp, "in"), os.path.join(tmp, "out")
        with open(src, "wb") as f:
            for start in range(0, n, 10_000):
                f.write(b"".join(LINE % i for i in range(start, min(n, start + 10_000))))
        env = dict(os.environ, HOME=home, QUORVEL_HOME=home)
        with open(src, "rb") as fin, open(dst, "wb") as fout:
            t0 = time.perf_counter()
            subprocess.run(_bind_prefix(home) + [ENGINE], stdin=fin, stdout=fout, env=env, check=True)
            elapsed = time.perf_counter() - t0
        with open(dst, "rb") as f:
            answers = sum(1 for line in f if line.endswith(b'"result":{"pong":true}}\n'))
        assert answers == n, answers
        return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=1_000_000)
    ap.add_argument("--round-trips", type=int, default=2000)
    args = ap.parse_args()
    with EngineProcess() as eng:
        elapsed, samples = pipelined(eng, args.requests)
        p50, p99 = round_trips(eng, args.round_trips)
    alone = engine_alone(args.requests)
    rate = args.requests / elapsed
    print("pipelined engine.ping: %d requests in %.2f s = %.0f requests/s" % (args.requests, elapsed, rate))
    print("engine alone (input and answers in files): %.2f s = %.0f requests/s" % (alone, args.requests / alone))
    print("round trip, one at a time: p50 %.1f us, p99 %.1f us" % (p50 * 1e6, p99 * 1e6))
    if samples:
        print("engine resident memory every 100,000 answers (KiB): %s" % " ".join(map(str, samples)))
        print("memory growth first to last sample: %+d KiB" % (samples[-1] - samples[0]))


if __name__ == "__main__":
    main()
