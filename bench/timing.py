"""What the benchmark scripts share: the build they measure, a best-of timer,
the processes below an engine and a daily price table."""
import os
import sys
import time

# The build tree beside this folder, unless a script is given another.
DEFAULT_BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build")


def use_build(build):
    """Points the test harness (testing/qvtest) at `build` and makes it importable."""
    os.environ["QV_BUILD_DIR"] = os.path.abspath(build)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))


def filled_project(writer, *args):
    """A fresh private home holding the project folder "proj", whose journal
    the bench program `writer` writes (`writer ROOT ANCHORS *args`). Answers
    (home, root, the writer's output, its seconds); the caller removes home."""
    import subprocess
    import tempfile
    home = tempfile.mkdtemp(prefix="qv-home-")
    os.chmod(home, 0o700)
    root = os.path.realpath(os.path.join(home, "proj"))
    os.mkdir(root)
    start = time.perf_counter()
    out = subprocess.run([writer, root, os.path.join(home, ".config", "quorvel", "anchors"), *map(str, args)],
                         check=True, capture_output=True, text=True).stdout
    return home, root, out, time.perf_counter() - start


def best_of(fn, repeat):
    """The shortest of `repeat` wall-clock runs of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def below(pid):
    """The processes below `pid` now (its children, theirs, ...)."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    children = [int(c) for c in f.read().split()]
                found += children
                todo += children
        except (OSError, ValueError):
            pass
    return found


def wide_closes(bars, symbols):
    """A daily table: "timestamp" from 2015-01-02, then `symbols` seeded
    random-walk closes named S000, S001, ..."""
    import numpy as np
    import pyarrow as pa
    rng = np.random.default_rng(8)
    times = pa.array(np.datetime64("2015-01-02", "ns") + np.arange(bars) * np.timedelta64(1, "D"), pa.timestamp("ns"))
    closes = 100.0 * np.exp(np.cumsum(rng.normal(0.0003, 0.02, size=(bars, symbols)), axis=0))
    return pa.table({"timestamp": times, **{f"S{j:03d}": closes[:, j] for j in range(symbols)}})
