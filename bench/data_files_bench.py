"""data.files with a detailed summary of one large price file, end to end.

    build/python/bin/python3.11 bench/data_files_bench.py [--rows 1000000 3000000] [--repeat 5]

For each --rows, writes a one-minute OHLCV CSV of that many bars (with a few
gaps, repeated and out-of-order rows) into a project below a throwaway home,
opens it in the real build/bin/quorvel-engine and times `data.files` naming
that file: with the file's last change in the future, so every request reads,
fingerprints, loads and grades it; then with the file settled, so later
requests are answered from the summary cache. Beside it, pandas reading the
same file and parsing its time column, and the ratio of the two (above 1:
Quorvel is slower). Medians of --repeat requests.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testing"))
from qvtest.engine import EngineProcess  # noqa: E402


def price_file(rows):
    rng = np.random.default_rng(1)
    stamps = pd.date_range("2020-01-01 09:30", periods=rows, freq="1min")
    close = np.round(100 * np.exp(np.cumsum(rng.normal(0, 0.0005, rows))), 4)
    df = pd.DataFrame({"timestamp": stamps.strftime("%Y-%m-%d %H:%M:%S"), "open": close, "high": close * 1.001,
                       "low": close * 0.999, "close": close, "volume": rng.integers(100, 10000, rows)})
    df = df.drop(index=range(1000, 1100))
    df = pd.concat([df, df.iloc[[5, 50, 500]]])
    return df.to_csv(index=False).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, nargs="+", default=[1_000_000, 3_000_000])
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    for rows in args.rows:
        bench(rows, args.repeat)


def pandas_median(data, repeat):
    tmp = "/tmp/qv-bench-minute-%d.csv" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(data)
    times = []
    try:
        for _ in range(repeat):
            t0 = time.perf_counter()
            df = pd.read_csv(tmp)
            pd.to_datetime(df["timestamp"], format="mixed")
            times.append(time.perf_counter() - t0)
    finally:
        os.unlink(tmp)
    return statistics.median(times)


def bench(rows, repeat):
    data = price_file(rows)
    print("%d rows" % rows)
    with EngineProcess() as eng:
        root = os.path.realpath(os.path.join(eng.home, "proj"))
        os.mkdir(root)
        path = os.path.join(root, "minute.csv")
        with open(path, "wb") as f:
            f.write(data)
        ids = iter(range(1, 1_000_000))

        def call(method, params):
            i = next(ids)
            trust = {"caller": "user"} if method == "project.open" else {"caller": "user", "root": root}
            eng.request(method, id=i, params=params, trust=trust)
            reply = eng.recv(timeout=600)
            assert "result" in reply, reply
            return reply["result"]

        call("project.open", {"path": root})

        def timed(label):
            times, reply = [], None
            for _ in range(repeat):
                t0 = time.perf_counter()
                reply = call("data.files", {"detail": ["minute.csv"]})
                times.append(time.perf_counter() - t0)
            f = reply["files"][0]
            assert "not_read" not in f, f
            print("%-34s median %8.1f ms  (min %.1f, max %.1f)" % (label, 1000 * statistics.median(times),
                                                                   1000 * min(times), 1000 * max(times)))
            return f, statistics.median(times)

        future = time.time() + 3600
        os.utime(path, (future, future))
        f, ours = timed("read, fingerprint, load, grade")
        print("  %d bytes, %d rows, %s .. %s, %s, findings %s" % (
            f["bytes"], f["rows"], f["start"], f["end"], f["frequency"],
            ", ".join("%s %d" % (q["code"], q["count"]) for q in f["quality"]["findings"]) or "none"))
        past = time.time() - 3600
        os.utime(path, (past, past))
        call("data.files", {"detail": ["minute.csv"]})
        timed("settled: from the cache")

    theirs = pandas_median(data, repeat)
    print("%-34s median %8.1f ms" % ("pandas read_csv + to_datetime", 1000 * theirs))
    print("%-34s %8.2f" % ("ratio quorvel / pandas", ours / theirs))


if __name__ == "__main__":
    main()
