"""The added start-up cost of a fenced run over a plain one.

Starts an empty Python script many times: the runtime's own interpreter, the
embedded interpreter unfenced, and the same under each confinement the worker
applies (the light box, Landlock only, bubblewrap), plus the sandbox probes,
which confine and run every self-check without starting Python.

Then the same end to end through the engine: python.run of a tiny strategy
over a one-row file, with the backend forced by QUORVEL_SANDBOX_BACKEND (and
unfenced where the engine sees a kernel without Landlock, which leaves a
reviewed run unboxed), timed from the request to its reply. The first run of each engine, which also probes the
sandbox once for its folder, is left out.

    build/python/bin/python3.11 bench/sandbox_startup_bench.py [--runs N] [--build build]
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
from timing import DEFAULT_BUILD

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))


def timings(command, runs, env):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples), min(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    python = os.path.join(build, "python", "bin", "python3.11")
    tool = os.path.join(build, "tests", "qv-fenced-python")

    with tempfile.TemporaryDirectory(prefix="qv-bench-") as top:
        run, modules = os.path.join(top, "run"), os.path.join(top, "modules")
        os.makedirs(run)
        os.makedirs(modules)
        script = os.path.join(modules, "empty.py")
        with open(script, "w") as f:
            f.write("pass\n")
        env = {"HOME": top, "PATH": "/usr/bin:/bin"}

        def fenced(backend, *extra):
            return [tool, "--backend", backend, "--python", python, "--run-dir", run, "--modules", modules,
                    *extra, "--", script]

        cases = [
            ("python3.11 -c pass (the runtime's interpreter)", [python, "-I", "-c", "pass"]),
            ("embedded interpreter, unfenced", fenced("none")),
            ("embedded, light box", fenced("light")),
            ("embedded, Landlock + seccomp", fenced("landlock")),
            ("embedded, bubblewrap + Landlock + seccomp", fenced("bwrap")),
            ("probe only, Landlock + seccomp", fenced("landlock", "--probe")),
            ("probe only, bubblewrap + Landlock + seccomp", fenced("bwrap", "--probe")),
        ]
        results = {}
        print(f"{'case':<48} {'median ms':>10} {'best ms':>9}")
        for name, command in cases:
            median, best = timings(command, args.runs, env)
            results[name] = median
            print(f"{name:<48} {median * 1000:>10.1f} {best * 1000:>9.1f}")
        plain = results["embedded interpreter, unfenced"]
        for name in ("embedded, Landlock + seccomp", "embedded, bubblewrap + Landlock + seccomp"):
            print(f"added by {name.split(', ', 1)[1]}: {(results[name] - plain) * 1000:+.1f} ms (median)")

        engine_runs(build, args.runs)


TINY = "def strategy(df):\n    return df[['AAA']] * 0 + 0.5\n"


def python_run_timings(backend, runs):
    from qvtest.engine import EngineProcess
    from qvtest.fence import without_landlock
    if backend is None:
        engine = EngineProcess(preexec=without_landlock)
    else:
        engine = EngineProcess(env={"QUORVEL_SANDBOX_BACKEND": backend})
    with engine as eng:
        root = os.path.join(os.path.realpath(eng.home), "proj")
        os.mkdir(root)
        with open(os.path.join(root, "tiny.csv"), "w") as f:
            f.write("timestamp,AAA\n2024-01-02,1\n")
        with open(os.path.join(root, "s.py"), "w") as f:
            f.write(TINY)
        trust = {"caller": "user", "root": root, "runtime_outside_project": True,
                 "expected_sha256": hashlib.sha256(TINY.encode()).hexdigest()}
        eng.request("project.open", id=0, params={"path": root}, trust={"caller": "user"})
        eng.recv(timeout=60)
        samples = []
        for n in range(runs + 1):
            start = time.perf_counter()
            eng.request("python.run", id=n + 1, params={"file": "s.py", "entry": "strategy",
                                                        "data_path": "tiny.csv", "no_ask": False}, trust=trust)
            while True:
                reply = eng.recv(timeout=300)
                if reply.get("method") != "$/progress":
                    break
            if "result" not in reply:
                raise SystemExit(f"{backend}: {reply}")
            if n:  # the first run also probes the sandbox for its folder
                samples.append(time.perf_counter() - start)
    return statistics.median(samples), min(samples)


def engine_runs(build, runs):
    os.environ.setdefault("QV_BUILD_DIR", build)
    cases = [("python.run, unfenced", None),
             ("python.run, Landlock + seccomp", "landlock"),
             ("python.run, bubblewrap + Landlock + seccomp", "bwrap")]
    results = {}
    print(f"{'end to end':<48} {'median ms':>10} {'best ms':>9}")
    for name, backend in cases:
        median, best = python_run_timings(backend, runs)
        results[name] = median
        print(f"{name:<48} {median * 1000:>10.1f} {best * 1000:>9.1f}")
    plain = results["python.run, unfenced"]
    for name in ("python.run, Landlock + seccomp", "python.run, bubblewrap + Landlock + seccomp"):
        print(f"added by {name.split(', ', 1)[1]} to python.run: {(results[name] - plain) * 1000:+.1f} ms (median)")


if __name__ == "__main__":
    main()
