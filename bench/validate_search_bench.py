"""validate.report through the real engine on a journal of a long search:
every run a trial on one data file, over 10 strategy files, so the rows that
judge the whole search take every trial. Each size is timed on a fresh
journal; the figures are printed side by side with their ratio and the
ratio per trial (at most 1 when the cost grows at most linearly).

    build/python/bin/python3.11 bench/validate_search_bench.py [--trials 200 2000]
        [--periods 1000] [--repeat 3] [--build BUILD]
    build/python/bin/python3.11 bench/validate_search_bench.py --numpy ROUNDS
        [--trials 200 200] --periods 2520 [--build BUILD] [--other BUILD]...

With --numpy, the first size only: in each round, on a fresh journal and
engine for each build, the whole validate.report request (the engine's
first), and bench/validate_report_numpy.py reading the first build's
journal and returns files and computing the same numbers (its first call in
the process not timed); the sides take turns, their order reversed every
other round. Every figure of the first build and numpy is printed and
checked, then each side's median and spread and each build's ratio, by the
medians and round by round.

bench/search-fill writes the journal through the journal's append.
"""
import argparse
import contextlib
import json
import os
import shutil
import statistics
import sys
import time

from timing import DEFAULT_BUILD, filled_project, use_build


@contextlib.contextmanager
def search_engine(build, trials, periods):
    """An engine with the project of a fresh search journal open; yields
    (root, the run's id, a timed validate.report of it, the journal's seconds)."""
    from qvtest import engine as engine_module

    home, root, out, made = filled_project(os.path.join(build, "bench", "search-fill"), trials, periods)
    try:
        run_id = out.strip()
        engine_module.ENGINE = os.path.join(build, "bin", "quorvel-engine")
        eng = engine_module.EngineProcess(home=home).start()
        try:
            next_id = 0

            def call(method, params, trust):
                nonlocal next_id
                next_id += 1
                eng.request(method, id=next_id, params=params, trust=trust)
                while True:
                    line = eng.recv_line(timeout=1800)
                    if line is None:
                        sys.exit(f"validate_search_bench: the engine stopped: {eng.stderr_text()[-2000:]}")
                    reply = json.loads(line)
                    if reply.get("method") != "$/progress":
                        break
                assert "result" in reply, reply
                return reply["result"]

            def validate():
                start = time.perf_counter()
                reply = call("validate.report", {"run_id": run_id}, {"caller": "user", "root": root})
                return time.perf_counter() - start, reply

            call("project.open", {"path": root}, {"caller": "user"})
            yield root, run_id, validate, made
        finally:
            eng.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def timed(build, trials, periods, repeat):
    with search_engine(build, trials, periods) as (_, _, validate, made):
        runs = [validate() for _ in range(repeat)]
    return made, min(s for s, _ in runs), runs[-1][1]


def spread(values):
    """"median (low to high)" of a side's figures."""
    return f"{statistics.median(values):.3f} ({min(values):.3f} to {max(values):.3f})"


def against_numpy(builds, trials, periods, rounds):
    """The whole request of each build and numpy's same report, in turns,
    `rounds` each: every round a fresh journal and engine for each build,
    numpy on the first build's journal, the order turned round by round so
    that a change of load falls on every side alike."""
    import validate_report_numpy as reference

    ours = [[] for _ in builds]
    theirs, ratios = [], [[] for _ in builds]
    warmed = False
    for n in range(rounds):
        seconds = [None] * len(builds)
        said = []
        for k in (range(len(builds)) if n % 2 == 0 else reversed(range(len(builds)))):
            with search_engine(builds[k], trials, periods) as (root, run_id, validate, _):
                first = k != 0 or n % 2 == 0
                if k == 0 and not first:
                    numpy_seconds, figures = timed_numpy(reference, root, run_id, warmed)
                seconds[k], reply = validate()
                said.append(f"{names(builds)[k]} {seconds[k]:.3f} s (load {os.getloadavg()[0]:.1f})")
                if k == 0:
                    kept_reply = reply
                    if first:
                        numpy_seconds, figures = timed_numpy(reference, root, run_id, warmed)
                    warmed = True
                    theirs.append(numpy_seconds)
                    said.append(f"numpy {numpy_seconds:.3f} s (load {os.getloadavg()[0]:.1f})")
        for k, s in enumerate(seconds):
            ours[k].append(s)
            ratios[k].append(theirs[-1] / s)
        print(f"round {n + 1}: " + ", ".join(said) + ": " +
              ", ".join(f"{names(builds)[k]} {ratios[k][-1]:.2f}x" for k in range(len(builds))))
    print(f"{'figure':<24}{'validate.report':>44}{'numpy':>44}")
    differ = []
    for name, (where, bound) in reference.FIGURES.items():
        engine = reference.engine_figure(kept_reply, where)
        same = reference.agree(engine, figures[name], bound)
        if not same:
            differ.append(name)
        print(f"{name:<24}{json.dumps(engine):>44}{json.dumps(figures[name]):>44}"
              f"  {'agree' if same else 'DIFFER'}{'' if bound is None else f' (within {bound})'}")
    print(f"{trials} trials x {periods} periods, {rounds} rounds in turns on {os.cpu_count()} cores; "
          f"seconds as median (low to high): numpy {spread(theirs)}")
    for k, build in enumerate(builds):
        print(f"  {names(builds)[k]} ({build}): validate.report {spread(ours[k])}, "
              f"{statistics.median(theirs) / statistics.median(ours[k]):.2f}x faster by the medians, "
              f"round by round {spread(ratios[k])}x")
    if differ:
        sys.exit(f"validate_search_bench: the two sides differ in {', '.join(differ)}")


def timed_numpy(reference, root, run_id, warmed):
    """numpy's report of the run and its seconds; numpy's and pyarrow's first
    calls in this process are made once beforehand, not timed."""
    if not warmed:
        reference.report(root, run_id)
    start = time.perf_counter()
    figures = reference.report(root, run_id)
    return time.perf_counter() - start, figures


def names(builds):
    return ["this build"] + [f"other {k}" for k in range(1, len(builds))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--trials", type=int, nargs=2, default=[200, 2000])
    ap.add_argument("--periods", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    ap.add_argument("--numpy", type=int, metavar="ROUNDS", help="against numpy of the same report, in turns")
    ap.add_argument("--other", action="append", default=[], metavar="BUILD",
                    help="with --numpy, another build measured in the same turns")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for tree in [build, *args.other]:
        if not os.path.exists(os.path.join(tree, "bench", "search-fill")):
            sys.exit(f"validate_search_bench: {tree}/bench/search-fill is missing; build the target search-fill")
    use_build(build)
    if args.numpy:
        against_numpy([build, *map(os.path.abspath, args.other)], args.trials[0], args.periods, args.numpy)
        return

    figures = []
    for trials in args.trials:
        made, best, reply = timed(build, trials, args.periods, args.repeat)
        search = reply["search"]
        assert search["judged"] == search["counted"] == trials, search
        figures.append(best)
        print(f"{trials:>6} trials x {args.periods} periods: validate.report best of {args.repeat} {best:.3f} s "
              f"(search {search['judged']} of {search['counted']} judged, {reply['cohort_columns']} grid columns; "
              f"journal made in {made:.1f} s); load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    (small, large), (a, b) = args.trials, figures
    print(f"{large} against {small} trials: {b:.3f} s against {a:.3f} s, {b / a:.2f}x the time for "
          f"{large / small:.0f}x the trials ({b / a / (large / small):.2f} per trial)")


if __name__ == "__main__":
    main()
