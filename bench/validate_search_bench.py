"""validate.report through the real engine on a journal of a long search:
every run a trial on one data file, over 10 strategy files, so the rows that
judge the whole search take every trial. Each size is timed on a fresh
journal; the figures are printed side by side with their ratio and the
ratio per trial (at most 1 when the cost grows at most linearly).

    build/python/bin/python3.11 bench/validate_search_bench.py [--trials 200 2000]
        [--periods 1000] [--repeat 3] [--build BUILD]

bench/search-fill writes the journal through the journal's append.
"""
import argparse
import json
import os
import shutil
import sys
import time

from timing import DEFAULT_BUILD, filled_project, use_build


def timed(build, trials, periods, repeat):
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

            call("project.open", {"path": root}, {"caller": "user"})
            seconds, reply = [], None
            for _ in range(repeat):
                start = time.perf_counter()
                reply = call("validate.report", {"run_id": run_id}, {"caller": "user", "root": root})
                seconds.append(time.perf_counter() - start)
        finally:
            eng.close()
        return made, min(seconds), reply
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--trials", type=int, nargs=2, default=[200, 2000])
    ap.add_argument("--periods", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "bench", "search-fill")):
        sys.exit(f"validate_search_bench: {build}/bench/search-fill is missing; build the target search-fill")
    use_build(build)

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
