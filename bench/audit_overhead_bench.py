"""The cost of the worker's audit hook and code gate: one strategy run that
imports pandas and does real work, in fresh processes with the hooks armed and
without, alternating, best of N each.

    build/python/bin/python3.11 bench/audit_overhead_bench.py [--repeat N] [--build build]

Both modes read the runtime's bytecode tree (build/python/pyc), as workers do;
it is compiled first when the build has not made it yet.
"""
import argparse
import os
import subprocess
import sys
import sysconfig
import tempfile

STRATEGY = '''
import numpy as np
import pandas as pd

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
'''


# As the engine starts its workers: one thread for the maths libraries.
WORKER_ENV = {**os.environ, "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


def run(exe, runtime, project, pycache, mode):
    out = subprocess.run([exe, runtime, project, pycache, mode], capture_output=True, text=True, env=WORKER_ENV)
    if out.returncode != 0:
        sys.exit(f"{mode} run failed: {out.stderr.strip()}")
    return float(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=11)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    runtime = os.path.join(build, "python")
    exe = os.path.join(build, "bench", "audit-overhead")
    tree = os.path.join(runtime, "pyc")
    if not os.path.isdir(tree):
        python = os.path.join(runtime, "bin", "python3.11")
        paths = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('stdlib')); "
                                "print(sysconfig.get_path('purelib'))"], capture_output=True, text=True,
                               check=True).stdout.split()
        subprocess.run([python, "-m", "compileall", "-q", "-j", "0", *paths], check=True,
                       env={**os.environ, "PYTHONPYCACHEPREFIX": tree}, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as project:
        with open(os.path.join(project, "strategy.py"), "w") as f:
            f.write(STRATEGY)
        run(exe, runtime, project, tree, "plain")  # warm the page cache
        plain, hooks = [], []
        for _ in range(args.repeat):
            plain.append(run(exe, runtime, project, tree, "plain"))
            hooks.append(run(exe, runtime, project, tree, "hooks"))
    best_plain, best_hooks = min(plain), min(hooks)
    print(f"without hooks: {best_plain * 1000:8.1f} ms (best of {args.repeat})")
    print(f"hooks armed:   {best_hooks * 1000:8.1f} ms (best of {args.repeat})")
    print(f"overhead:      {100 * (best_hooks / best_plain - 1):8.1f} %")


if __name__ == "__main__":
    main()
