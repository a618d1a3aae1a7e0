"""Tool-call round trips through quorvel-mcp and its engine child, beside the
same cheap request sent to the engine alone.

    build/python/bin/python3.11 bench/mcp_round_trip.py [--calls N]

The MCP side initialises a session, then calls lab_status (one engine.version
through the engine child) N times, one at a time, and then N calls written all
at once (pipelined). The engine side sends engine.version N times to a
quorvel-engine of its own, one at a time, then pipelined. Both run under a
throwaway home (the test harness's isolation); the first call, which starts
the engine child, is left out of the sequential figures.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from qvtest import unprivileged  # noqa: E402
from qvtest.engine import BUILD_DIR, ENGINE, _bind_prefix  # noqa: E402

MCP = os.path.join(BUILD_DIR, "bin", "quorvel-mcp")


def mcp_call(i):
    return {"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": "lab_status", "arguments": {}}}


def engine_call(i):
    return {"jsonrpc": "2.0", "id": i, "method": "engine.version", "trust": {"caller": "headless"}}


def line(message):
    return (json.dumps(message, separators=(",", ":")) + "\n").encode()


def start(program, home):
    return subprocess.Popen(_bind_prefix(home) + [program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=unprivileged.environment(home, {}))


def answered(proc, check):
    reply = json.loads(proc.stdout.readline())
    check(reply)
    return reply


def sequential(proc, make, check, n, first_id):
    times = []
    for i in range(first_id, first_id + n):
        t = time.perf_counter()
        proc.stdin.write(line(make(i)))
        proc.stdin.flush()
        answered(proc, check)
        times.append(time.perf_counter() - t)
    return times


def pipelined(proc, make, check, n, first_id):
    def writer():
        proc.stdin.write(b"".join(line(make(i)) for i in range(first_id, first_id + n)))
        proc.stdin.flush()

    t = time.perf_counter()
    w = threading.Thread(target=writer)
    w.start()
    for _ in range(n):
        answered(proc, check)
    elapsed = time.perf_counter() - t
    w.join()
    return elapsed


def mcp_ok(reply):
    assert reply["result"]["isError"] is False, reply


def engine_ok(reply):
    assert reply["result"]["protocol"] == 2, reply


def report(name, times, pipelined_s, n):
    print("%-22s sequential %8.0f calls/s (p50 %6.1f us, p99 %6.1f us); pipelined %8.0f calls/s"
          % (name, len(times) / sum(times), statistics.median(times) * 1e6,
             sorted(times)[int(len(times) * 0.99) - 1] * 1e6, n / pipelined_s))
    return len(times) / sum(times), n / pipelined_s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=5000)
    n = parser.parse_args().calls
    with tempfile.TemporaryDirectory(prefix="qv-home-") as home:
        os.chmod(home, 0o700)
        mcp = start(MCP, home)
        mcp.stdin.write(line({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                         "clientInfo": {"name": "bench", "version": "1"}}}))
        mcp.stdin.write(line({"jsonrpc": "2.0", "method": "notifications/initialized"}))
        mcp.stdin.flush()
        mcp.stdout.readline()
        sequential(mcp, mcp_call, mcp_ok, 1, 1)  # starts the engine child
        mcp_seq = sequential(mcp, mcp_call, mcp_ok, n, 2)
        mcp_pipe = pipelined(mcp, mcp_call, mcp_ok, n, 2 + n)
        mcp.stdin.close()
        mcp.wait()

        engine = start(ENGINE, home)
        sequential(engine, engine_call, engine_ok, 1, 1)
        engine_seq = sequential(engine, engine_call, engine_ok, n, 2)
        engine_pipe = pipelined(engine, engine_call, engine_ok, n, 2 + n)
        engine.stdin.close()
        engine.wait()

    a = report("quorvel-mcp lab_status", mcp_seq, mcp_pipe, n)
    b = report("engine engine.version", engine_seq, engine_pipe, n)
    print("ratio mcp/engine: sequential %.2fx, pipelined %.2fx" % (a[0] / b[0], a[1] / b[1]))


if __name__ == "__main__":
    main()
