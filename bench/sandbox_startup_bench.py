"""The added start-up cost of a fenced run over a plain one.

Starts an empty Python script many times: the runtime's own interpreter, the
embedded interpreter unfenced, and the same under each confinement the worker
applies (the light box, Landlock only, bubblewrap), plus the sandbox probes,
which confine and run every self-check without starting Python.

    build/python/bin/python3.11 bench/sandbox_startup_bench.py [--runs N] [--build build]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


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
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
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


if __name__ == "__main__":
    main()
