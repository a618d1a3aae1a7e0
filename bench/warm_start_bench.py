"""The fixed cost of one strategy run, warm against cold.

python.run of an empty strategy (its one-row frame back as weights) through
the real engine, request to the reply with the weights' preview: once
forked from the engine's zygote (warm, the default), once started cold
(QUORVEL_WARM_START=off), under each sandbox backend this machine gives.
The engines run in turns, one run each per round; the first round (each
engine's sandbox probe and the warm engine's zygote start) is left out.
With --beside, a second build's warm engine runs in the same turns, so that
a change's cost to a warm run shows beside the build it changes.

    build/python/bin/python3.11 bench/warm_start_bench.py [--runs N] [--build build] [--beside other/build]
"""
import argparse
import os

from python_runs import EngineRuns, alternate
from timing import DEFAULT_BUILD

TARGET_MS = 80.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--beside", help="another build whose warm runs go in the same turns")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("QV_BUILD_DIR", build)
    from qvtest.fence import BACKENDS

    engines = []
    try:
        for backend in BACKENDS:
            for side, extra in (("warm", {}), ("cold", {"QUORVEL_WARM_START": "off"})):
                env = {"QUORVEL_SANDBOX_BACKEND": backend, **extra}
                engines.append(((backend, side), EngineRuns(build, env=env)))
            if args.beside:
                engines.append(((backend, "beside"),
                                EngineRuns(os.path.abspath(args.beside), env={"QUORVEL_SANDBOX_BACKEND": backend})))
        results = alternate([(key, engine.run) for key, engine in engines], args.runs)
    finally:
        said = [engine.close() for _, engine in engines]
    for (backend, side), text in zip((key for key, _ in engines), said):
        if side in ("warm", "beside") and "start cold" in text:
            raise SystemExit(f"{backend}: the warm engine started its runs cold: {text}")

    print(f"python.run of an empty strategy, request to reply; {args.runs} rounds after the first")
    print(f"{'backend':<10} {'warm ms':>9} {'cold ms':>9} {'cold/warm':>10} {'warm best':>10} {'cold best':>10}")
    for backend in BACKENDS:
        warm, warm_best = results[(backend, "warm")]
        cold, cold_best = results[(backend, "cold")]
        verdict = "within" if warm * 1000 <= TARGET_MS else "above"
        print(f"{backend:<10} {warm * 1000:>9.1f} {cold * 1000:>9.1f} {cold / warm:>9.1f}x "
              f"{warm_best * 1000:>10.1f} {cold_best * 1000:>10.1f}   warm median {verdict} {TARGET_MS:.0f} ms")
    if args.beside:
        print(f"warm, this build beside {args.beside}")
        print(f"{'backend':<10} {'this ms':>9} {'beside ms':>10} {'this/beside':>12} {'this best':>10} {'beside best':>12}")
        for backend in BACKENDS:
            this, this_best = results[(backend, "warm")]
            other, other_best = results[(backend, "beside")]
            print(f"{backend:<10} {this * 1000:>9.1f} {other * 1000:>10.1f} {this / other:>11.2f}x "
                  f"{this_best * 1000:>10.1f} {other_best * 1000:>12.1f}")


if __name__ == "__main__":
    main()
