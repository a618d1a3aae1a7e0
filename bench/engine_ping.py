"""Pipelined engine.ping through one engine, beside the simplest Python server
of the same lines (bench/json_lines_server.py): throughput, round trips, CPU
per request and the engine's memory, in one run.

    build/python/bin/python3.11 bench/engine_ping.py [--requests N] [--round-trips N]

Each server is fed by the same client: a thread writes N ping lines as fast as
the pipe takes them while the main thread reads the answers. Then single
round trips one at a time, and last each server alone: the lines from a file,
answers into a file, no client. CPU is the server process's own user and
system time. The engine runs under a throwaway home (the test harness's
isolation); its resident memory is sampled every 100,000 answers.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from qvtest.engine import ENGINE, _bind_prefix  # noqa: E402

LINE = b'{"jsonrpc":"2.0","id":%d,"method":"engine.ping","trust":{"caller":"headless"}}\n'
ANSWER_END = b'"result":{"pong":true}}\n'
PYTHON_SERVER = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "json_lines_server.py")]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def requests(start, stop):
    return b"".join(LINE % i for i in range(start, stop))


def ended(proc):
    """Closes the server's input and waits for it; its CPU seconds."""
    proc.stdin.close()
    assert proc.stdout.read() == b""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0, proc.returncode
    return usage.ru_utime + usage.ru_stime


def pipelined(proc, n, sample_memory):
    def writer():
        for start in range(0, n, 2000):
            proc.stdin.write(requests(start, min(n, start + 2000)))
        proc.stdin.flush()

    samples = []
    t0 = time.perf_counter()
    w = threading.Thread(target=writer)
    w.start()
    for i in range(n):
        line = proc.stdout.readline()
        assert line.endswith(ANSWER_END), line
        if sample_memory and (i + 1) % 100_000 == 0:
            samples.append(rss_kib(proc.pid))
    elapsed = time.perf_counter() - t0
    w.join()
    return elapsed, samples


def round_trips(proc, n):
    times = []
    for i in range(n):
        t = time.perf_counter()
        proc.stdin.write(LINE % (10_000_000 + i))
        proc.stdin.flush()
        line = proc.stdout.readline()
        times.append(time.perf_counter() - t)
        assert line.endswith(ANSWER_END), line
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.99)]


def alone(argv, env, n, tmp):
    src, dst = os.path.join(tmp, "in"), os.path.join(tmp, "out")
    if not os.path.exists(src):
        with open(src, "wb") as f:
            for start in range(0, n, 10_000):
                f.write(requests(start, min(n, start + 10_000)))
    with open(src, "rb") as fin, open(dst, "wb") as fout:
        t0 = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=fin, stdout=fout, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - t0
    assert os.waitstatus_to_exitcode(status) == 0
    with open(dst, "rb") as f:
        answers = sum(1 for line in f if line.endswith(ANSWER_END))
    assert answers == n, answers
    return elapsed, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=1_000_000)
    ap.add_argument("--round-trips", type=int, default=2000)
    args = ap.parse_args()
    n = args.requests
    with tempfile.TemporaryDirectory(prefix="qv-bench-") as tmp:
        home = os.path.join(tmp, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, QUORVEL_HOME=home)
        servers = {"engine": _bind_prefix(home) + [ENGINE], "python": PYTHON_SERVER}
        figures = {}
        for name, argv in servers.items():
            proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
            elapsed, samples = pipelined(proc, n, name == "engine")
            p50, p99 = round_trips(proc, args.round_trips)
            cpu = ended(proc)
            alone_elapsed, alone_cpu = alone(argv, env, n, tmp)
            figures[name] = dict(rate=n / elapsed, p50=p50, p99=p99, cpu=cpu / (n + args.round_trips),
                                 alone=n / alone_elapsed, alone_cpu=alone_cpu / n, samples=samples)
    for name, f in figures.items():
        print("%-6s pipelined %8.0f requests/s, CPU %.2f us/request; alone %8.0f requests/s, CPU %.2f us/request; "
              "round trip p50 %.1f us, p99 %.1f us"
              % (name, f["rate"], f["cpu"] * 1e6, f["alone"], f["alone_cpu"] * 1e6, f["p50"] * 1e6, f["p99"] * 1e6))
    e, p = figures["engine"], figures["python"]
    print("engine / python: pipelined %.2fx, alone %.2fx, CPU per request %.2fx (alone %.2fx), round trip p50 %.2fx"
          % (e["rate"] / p["rate"], e["alone"] / p["alone"], e["cpu"] / p["cpu"], e["alone_cpu"] / p["alone_cpu"],
             p["p50"] / e["p50"]))
    samples = e["samples"]
    if samples:
        print("engine resident memory every 100,000 answers (KiB): %s" % " ".join(map(str, samples)))
        print("memory growth first to last sample: %+d KiB" % (samples[-1] - samples[0]))


if __name__ == "__main__":
    main()
