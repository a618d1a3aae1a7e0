"""The cost of the worker's audit hook and code gate, measured on the real
worker: one strategy run that imports pandas and does real work, in fresh
processes, alternating between `quorvel-engine --worker` (both watchers, the
audit pipe signed) and `build/bench/audit-overhead`, the same run without
them (same request line, confinement, bootstrap and result file). Each run is
measured from its start to its exit: the CPU time of the process and the wall
clock, best and median of N each.

    build/python/bin/python3.11 bench/audit_overhead_bench.py [--repeat N] [--build build]

Both read the runtime's bytecode tree (build/python/pyc), as workers do.
"""
import argparse
import json
import os
import pathlib
import site
import statistics
import subprocess
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.parquet as pq
from timing import DEFAULT_BUILD

STRATEGY = '''
import numpy as np
import pandas as pd


def strategy(data):
    rng = np.random.default_rng(7)
    bars, symbols = 20000, 20
    index = pd.date_range("2020-01-01", periods=bars, freq="h", tz="UTC")
    prices = pd.DataFrame(100 * np.exp(np.cumsum(rng.normal(0, 0.01, (bars, symbols)), axis=0)),
                          index=index, columns=[f"S{i}" for i in range(symbols)])
    fast = prices.rolling(24).mean()
    slow = prices.rolling(24 * 7).mean()
    signal = (fast > slow).astype(float)
    momentum = prices.pct_change(24 * 5).rank(axis=1, pct=True)
    weights = (signal * momentum).div((signal * momentum).sum(axis=1), axis=0).fillna(0.0)
    daily = weights.resample("D").last()
    long = daily.stack().rename("w").reset_index()
    summary = long.groupby("level_1")["w"].agg(["mean", "std", "max"])
    assert len(summary) == symbols
    return daily
'''

KEY = "5a" * 32


def worker_env(build):
    runtime = build / "python"
    return {"PATH": "/usr/bin:/bin", "PYTHONHOME": sys.base_prefix, "PYTHONNOUSERSITE": "1",
            "PYTHONDONTWRITEBYTECODE": "1", "PYTHONPYCACHEPREFIX": str(runtime / "pyc"),
            "PYTHONUNBUFFERED": "1", "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1",
            "MKL_NUM_THREADS": "1"}


def request(build, project, run_dir, audit_fd):
    runtime = build / "python"
    req = {"root": str(project), "file": str(project / "strategy.py"), "source": STRATEGY, "entry": "strategy",
           "data_path": "prices.parquet", "out_path": str(run_dir / "w.weights.arrow"),
           "result_path": str(run_dir / "r.result.json"), "site_dirs": site.getsitepackages(), "input": "pandas",
           "params": {}, "data_sha256": None, "sandbox": None, "pycache_prefix": str(runtime / "pyc"),
           "python_executable": str(runtime / "bin" / "python3.11")}
    if audit_fd is not None:
        req["audit"] = {"secret": KEY, "fd": audit_fd}
    return (json.dumps(req) + "\n").encode()


def run(program, line, env, cwd, pass_fds=()):
    """(wall seconds, CPU seconds of the process) from its start to its exit."""
    began = time.perf_counter()
    proc = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=env, cwd=cwd, pass_fds=pass_fds)
    proc.stdin.write(line)
    proc.stdin.flush()
    # Standard input stays open until the end, as the engine keeps it.
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - began
    proc.returncode = os.waitstatus_to_exitcode(status)
    proc.stdin.close()
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if proc.returncode != 0:
        sys.exit(f"{program[0]} failed ({proc.returncode}): {err.strip()}")
    return wall, usage.ru_utime + usage.ru_stime


def summary(name, runs):
    wall = [w for w, _ in runs]
    cpu = [c for _, c in runs]
    return (f"{name} CPU {min(cpu) * 1000:7.1f} ms best, {statistics.median(cpu) * 1000:7.1f} ms median;"
            f" wall {min(wall) * 1000:7.1f} ms best, {statistics.median(wall) * 1000:7.1f} ms median")


def overhead(name, plain, hooks, pick):
    a, b = pick(plain), pick(hooks)
    return f"{name}: {100 * (b / a - 1):6.1f} %"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=21)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    worker = [str(build / "bin" / "quorvel-engine"), "--worker"]
    plain_program = [str(build / "bench" / "audit-overhead")]
    env = worker_env(build)
    with tempfile.TemporaryDirectory() as tmp:
        project, run_dir = pathlib.Path(tmp, "project"), pathlib.Path(tmp, "run")
        project.mkdir()
        run_dir.mkdir()
        pq.write_table(pa.table({"timestamp": ["2024-01-02"], "AAA": [1.0]}), project / "prices.parquet")
        lines_path = run_dir / "audit.lines"
        plain_line = request(build, project, run_dir, None)

        def hooked():
            fd = os.open(lines_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            try:
                return run(worker, request(build, project, run_dir, fd), env, project, (fd,))
            finally:
                os.close(fd)

        def check(name):
            answer = json.loads((run_dir / "r.result.json").read_text())
            if not answer.get("ok"):
                sys.exit(f"{name} run did not succeed: {answer}")

        run(plain_program, plain_line, env, project)  # warm the page cache
        plain, hooks = [], []
        for _ in range(args.repeat):
            plain.append(run(plain_program, plain_line, env, project))
            check("plain")
            hooks.append(hooked())
            check("worker")
        lines = lines_path.read_text().splitlines()
    print(f"{args.repeat} runs each, alternating; the real worker wrote {len(lines)} audit line(s)")
    print(summary("without hooks:", plain))
    print(summary("real worker:  ", hooks))
    # CPU time is what the hooks add; on a shared machine the wall clock also
    # holds the waits for a processor.
    median_cpu = lambda runs: statistics.median(c for _, c in runs)
    best_cpu = lambda runs: min(c for _, c in runs)
    median_wall = lambda runs: statistics.median(w for w, _ in runs)
    print(overhead("overhead, median CPU", plain, hooks, median_cpu))
    print(overhead("overhead, best CPU  ", plain, hooks, best_cpu))
    print(overhead("overhead, median wall", plain, hooks, median_wall))

if __name__ == "__main__":
    main()
