"""What the benchmark scripts share: the build they measure and a best-of timer."""
import os
import time

# The build tree beside this folder, unless a script is given another.
DEFAULT_BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build")


def best_of(fn, repeat):
    """The shortest of `repeat` wall-clock runs of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
