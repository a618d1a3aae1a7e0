"""verdict.checks against one set of the same strategy, through the real
engine in its sandbox, two builds in turns: for each file (1 symbol and 50,
100, 500 symbols x 2,520 daily bars, the files and strategies of
verdict_checks_bench.py) a backtest.run of one set is timed (what a user
would run anyway), then the verdict.checks of that run, with its parts read
off the progress notices: the replay (up to the first full run, taken once
the replay has ended; the full runs and the cuts run beside it), the full
runs (up to the first cut) and the cuts (up to the reply). Both are timed
alike: each after --idle seconds in which the engine has nothing to do (an
agent reading a reply; the zygotes a check starts for the next one are up
by then), from the request's line to its reply.

Each round runs one fresh engine a build with a fresh home (saved check
answers would skip the cuts of a second round); a small check runs first so
that the sandbox self-test and the runtime probe are not counted. The builds
alternate their turn each round; every line gives the load average. The
summary gives each size's medians over the rounds, the ratio of those
medians and the spread of the rounds' own ratios (lowest, middle, highest).

    build/python/bin/python3.11 bench/checks_pace_bench.py --other ../base/build [--symbols 1,50,100,500] [--rounds 5] [--idle 2]
"""
import argparse
import os
import statistics
import time

from timing import DEFAULT_BUILD, use_build
from verdict_checks_bench import SINGLE_NAME, WARM_UP, Client, first, make_projects, settle, wide_name


def case_name(width):
    return SINGLE_NAME if width == 1 else wide_name(width)


def measure(client, file, idle):
    time.sleep(idle)
    start = time.perf_counter()
    run_id = client.record(file, "prices.parquet")
    one_set = time.perf_counter() - start
    time.sleep(idle)
    reply, notices = client.timed("verdict.checks", {"run_id": run_id})
    rows = "; ".join(f'{r["name"]} {r["status"]}' for r in reply["rows"])
    sent, end = notices[0][0], notices[-1][0]
    worker, full, cut = (first(notices, p, rows) for p in ("starting Python worker", "check: full run 1",
                                                            "check: cut at bar"))
    return {"set": one_set, "checks": end - sent, "before": worker - sent, "replay": full - worker,
            "full": cut - full, "cuts": end - cut, "rows": rows}


def one_round(build, widths, idle):
    from qvtest.engine import EngineProcess

    program = os.path.join(os.path.abspath(build), "bin", "quorvel-engine")
    with EngineProcess(program=program) as eng:
        roots = make_projects(eng.home, [w for w in widths if w > 1] or [50])
        results = {}
        for k, case in enumerate([WARM_UP] + [case_name(w) for w in widths]):
            eng.request("project.open", id=k + 1, params={"path": roots[case]}, caller="user")
            assert eng.recv(timeout=60)["result"]["path"] == roots[case]
            client = Client(eng, roots[case], next_id=100 * (k + 1))
            code = "single.py" if case in (WARM_UP, SINGLE_NAME) else "wide.py"
            settle()
            results[case] = measure(client, code, idle)
            results[case]["load"] = os.getloadavg()[0]
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--other", help="a second build, timed in turns with this one")
    parser.add_argument("--symbols", default="1,50,100,500")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle", type=float, default=2.0, help="seconds idle before the set and before the checks")
    args = parser.parse_args()
    use_build(args.build)
    widths = [int(w) for w in args.symbols.split(",")]
    builds = [("this", args.build)] + ([("other", args.other)] if args.other else [])

    print(f"{os.cpu_count()} cores; idle {args.idle:.1f} s before each set and check; "
          f"load average before {os.getloadavg()[0]:.1f}")
    seen = {name: [] for name, _ in builds}
    for r in range(args.rounds):
        for name, build in (builds if r % 2 == 0 else builds[::-1]):
            got = one_round(build, widths, args.idle)
            seen[name].append(got)
            for w in widths:
                m = got[case_name(w)]
                print(f"  round {r + 1} {name:<5} {case_name(w):<24} checks {m['checks']:6.2f} s  set {m['set']:5.2f} s  "
                      f"{m['checks'] / m['set']:5.1f}x  (before runs {m['before']:.2f}, replay {m['replay']:.2f}, "
                      f"full runs {m['full']:.2f}, cuts {m['cuts']:.2f}; load {m['load']:.1f})", flush=True)
    for name, rounds in seen.items():
        for w in widths:
            got = [r[case_name(w)] for r in rounds]
            c = statistics.median(m["checks"] for m in got)
            s = statistics.median(m["set"] for m in got)
            each = sorted(m["checks"] / m["set"] for m in got)
            loads = [m["load"] for m in got]
            print(f"  median {name:<5} {case_name(w):<24} checks {c:6.2f} s  set {s:5.2f} s  {c / s:5.1f}x  "
                  f"(rounds {each[0]:.1f} / {statistics.median(each):.1f} / {each[-1]:.1f}x; "
                  f"load {min(loads):.1f} to {max(loads):.1f});  rows "
                  + " / ".join(sorted({m["rows"] for m in got})))
    print(f"load average after {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
