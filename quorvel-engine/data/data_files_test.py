"""data.files over JSON-RPC: the listing, its caps, the reads and their
budgets, and summaries checked against what pandas makes of the same files."""

import os
import random
import shutil
import tempfile
import time
import unittest

import numpy as np
import pandas as pd

from qvtest.engine import EngineProcess

MIB = 1024 * 1024
HOUR_AGO = time.time() - 3600


class Session:
    """One engine with a project folder below its throwaway home, opened."""

    def __init__(self):
        self.eng = EngineProcess().start()
        self.next_id = 0
        self.root = os.path.realpath(os.path.join(self.eng.home, "proj"))
        os.mkdir(self.root)
        opened = self.call("project.open", {"path": self.root}, trust={"caller": "user"})
        assert opened.get("path") == self.root, opened

    def close(self):
        self.eng.close()

    def call(self, method, params=None, trust=None):
        self.next_id += 1
        self.eng.request(method, id=self.next_id, params=params,
                         trust=trust if trust is not None else {"caller": "user", "root": self.root})
        reply = self.eng.recv(timeout=60)
        assert reply["id"] == self.next_id, reply
        return reply.get("result", reply.get("error"))

    def files(self, detail=None):
        return self.call("data.files", None if detail is None else {"detail": detail})

    def path(self, rel):
        return os.path.join(self.root, rel)

    def put(self, rel, data=b"x", mtime=HOUR_AGO):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.utime(p, (mtime, mtime))
        return p


def listed(reply):
    return [f["path"] for f in reply["files"]]


def entry(reply, rel):
    return next(f for f in reply["files"] if f["path"] == rel)


class DataFilesListingTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()

    def tearDown(self):
        self.s.close()

    def test_empty_project(self):
        self.assertEqual(self.s.files(), {"files": [], "truncated": False, "partial": False,
                                          "skipped": {"name": 0, "detail": 0}})

    def test_what_is_listed_and_in_which_order(self):
        s = self.s
        for rel in ("b/x.csv", "a/sub/y.csv", "a/z.csv", "a/x.csv", "Data/Prices.CSV", "notes.txt", ".hidden/p.csv",
                    ".prices.csv", "root.parquet", "exports/e.csv"):
            s.put(rel)
        os.symlink(s.path("a/x.csv"), s.path("link.csv"))
        os.symlink(s.path("a"), s.path("linked"))
        os.mkfifo(s.path("fifo.csv"))
        reply = s.files()
        self.assertEqual(listed(reply), [".prices.csv", "root.parquet", "Data/Prices.CSV", "a/x.csv", "a/z.csv",
                                         "a/sub/y.csv", "b/x.csv", "exports/e.csv"])
        self.assertEqual(reply["files"][0], {"path": ".prices.csv", "bytes": 1})
        self.assertFalse(reply["truncated"])

    def test_unusable_names_are_counted(self):
        s = self.s
        s.put("ok.csv")
        root = os.fsencode(s.root)
        for name in (b"bad\xff.csv", b"bad\xff.Parquet", b"bad\xff.txt"):
            with open(os.path.join(root, name), "wb") as f:
                f.write(b"x")
        os.mkdir(os.path.join(root, b"dir\xff"))
        os.mkdir(os.path.join(root, b".dir\xff"))
        reply = s.files(["ok.csv"])
        self.assertEqual(listed(reply), ["ok.csv"])
        self.assertEqual(reply["skipped"], {"name": 3, "detail": 1})  # ok.csv is not a price file

    def test_walk_caps(self):
        s = self.s
        for i in range(201):
            s.put("many/f%03d.csv" % i)
        reply = s.files(["many/f199.csv", "many/f200.csv"])
        self.assertEqual(len(reply["files"]), 200)
        self.assertEqual(reply["files"][-1]["path"], "many/f199.csv")
        self.assertTrue(reply["truncated"])
        # f199 is listed (and invalid), f200 beyond the cap counts as skipped.
        self.assertEqual(entry(reply, "many/f199.csv")["not_read"], "invalid")
        self.assertEqual(reply["skipped"], {"name": 0, "detail": 2})

    def test_walk_entry_cap(self):
        s = self.s
        s.put("p.csv")
        os.mkdir(s.path("big"))
        # With the project's own .quorvel folder, the root holds 3 entries.
        for i in range(20000 - 3):
            open(s.path("big/n%05d.txt" % i), "wb").close()
        reply = s.files()
        self.assertEqual((listed(reply), reply["truncated"]), (["p.csv"], False))
        open(s.path("big/last.txt"), "wb").close()
        reply = s.files()
        self.assertEqual((listed(reply), reply["truncated"]), (["p.csv"], True))


class DataFilesDetailTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()

    def tearDown(self):
        self.s.close()

    def test_params_refused(self):
        s = self.s
        cases = [
            ([], -32602, "params must be an object"),
            ({"detail": ["a.csv"] * 3 + ["f%d.csv" % i for i in range(21)]}, -32602,
             "detail names 24 files; at most 20"),
            ({"detail": ["../x.csv"]}, -32602, "detail paths are relative to the project, with no '..': \"../x.csv\""),
            ({"detail": ["./x.csv"]}, -32602, "detail paths are relative to the project, with no '..': \"./x.csv\""),
            ({"files": []}, -32602, "bad params: unknown field `files`, expected `detail`"),
        ]
        for params, code, message in cases:
            with self.subTest(params=params):
                self.assertEqual(s.call("data.files", params),
                                 {"code": code, "message": message, "data": {"kind": "invalid_params"}})

    def test_needs_an_open_project(self):
        with EngineProcess() as eng:
            eng.request("data.files", params={}, trust={"caller": "user", "root": "/nowhere"})
            reply = eng.recv()
            self.assertEqual(reply["error"]["code"], -32002)
            self.assertEqual(reply["error"]["data"]["kind"], "no_project")

    def test_reasons_for_files_not_read(self):
        s = self.s
        good = "date,close\n2024-01-02,1\n2024-01-03,2\n"
        s.put("good.csv", good)
        s.put("notime.csv", "price,volume\n1,2\n")
        s.put("bad:name.csv", good)
        s.put("twice.csv", good)
        os.link(s.path("twice.csv"), s.path("twice_too.csv"))
        os.symlink(s.path("good.csv"), s.path("link.csv"))
        s.put("notes.txt", good)
        for rel in ("huge1.parquet", "huge2.parquet"):
            with open(s.path(rel), "wb") as f:
                f.truncate(300 * MIB)  # sparse: nothing is written or read
        reply = s.files(["good.csv", "notime.csv", "bad:name.csv", "twice.csv", "link.csv", "notes.txt",
                         "huge1.parquet", "huge2.parquet", "a/./good.csv", "good.csv/", "missing.csv"])
        reasons = {f["path"]: f.get("not_read") for f in reply["files"]}
        self.assertEqual(reasons, {"bad:name.csv": "name", "good.csv": None, "huge1.parquet": "too_big",
                                   "huge2.parquet": "too_big", "notime.csv": "invalid", "twice.csv": "hard_link",
                                   "twice_too.csv": None})
        self.assertEqual(entry(reply, "huge1.parquet"), {"path": "huge1.parquet", "bytes": 300 * MIB,
                                                         "not_read": "too_big"})
        self.assertEqual(entry(reply, "notime.csv"), {"path": "notime.csv", "bytes": 17, "not_read": "invalid"})
        self.assertFalse(reply["partial"])
        self.assertEqual(reply["skipped"], {"name": 0, "detail": 10})
        g = entry(reply, "good.csv")
        self.assertEqual(list(g), ["path", "bytes", "rows", "start", "end", "frequency", "symbols", "symbols_total",
                                   "quality", "fingerprint"])
        self.assertEqual((g["rows"], g["start"], g["end"], g["symbols"], g["symbols_total"]),
                         (2, "2024-01-02 00:00:00", "2024-01-03 00:00:00", ["good"], 1))
        import hashlib
        self.assertEqual(g["fingerprint"], "sha256:" + hashlib.sha256(good.encode()).hexdigest())
        self.assertEqual(g["bytes"], len(good))

    def test_unchanged_files_answer_alike(self):
        s = self.s
        s.put("old.csv", "date,close\n2024-01-02,1\n")
        s.put("young.csv", "date,close\n2024-01-02,1\n", mtime=time.time() + 3600)
        first = s.files(["old.csv", "young.csv"])
        second = s.files(["old.csv", "young.csv"])
        self.assertEqual(first, second)
        self.assertEqual(entry(second, "old.csv")["rows"], 1)
        # A change (a new size and status-change time) is seen at once.
        s.put("old.csv", "date,close\n2024-01-02,1\n2024-01-03,1\n")
        self.assertEqual(entry(s.files(["old.csv"]), "old.csv")["rows"], 2)


def _walk_prices(rng, n, start=100.0):
    return np.round(start * np.exp(np.cumsum(rng.normal(0, 0.01, n))), 4)


def corpus(rng):
    """(relative path, bytes, how pandas reads it): real-looking price files."""
    files = []

    days = pd.bdate_range("2021-01-04", periods=320)
    days = days.delete(sorted(rng.choice(np.arange(5, 315), 12, replace=False)))  # gaps
    close = _walk_prices(rng, len(days))
    daily = pd.DataFrame({"Date": days.strftime("%Y-%m-%d"), "Open": close, "High": close * 1.01,
                          "Low": close * 0.99, "Close": close, "Volume": rng.integers(1e5, 1e6, len(days))})
    order = np.arange(len(daily))
    order[[10, 11]] = order[[11, 10]]  # two rows out of order
    daily = daily.iloc[order]
    daily = pd.concat([daily, daily.iloc[[40]]])  # a repeated day
    daily.loc[daily.index[[30, 31, 32]], "Close"] = np.nan
    files.append(("prices/SPY.csv", daily.to_csv(index=False).encode(), dict(time="Date", layout="single",
                                                                              prices=["Open", "High", "Low", "Close"])))

    stamps = pd.date_range("2024-03-01 00:00", periods=600, freq="5min", tz="UTC")
    btc = pd.DataFrame({"timestamp": stamps.strftime("%Y-%m-%dT%H:%M:%SZ"), "close": _walk_prices(rng, 600, 60000)})
    btc = btc.drop(index=range(100, 130)).sample(frac=1, random_state=1)  # a gap, shuffled
    files.append(("crypto/BTC-USD 5m.csv", btc.to_csv(index=False).encode(), dict(time="timestamp", layout="single")))

    minutes = pd.date_range("2024-03-04 09:15", periods=375, freq="1min")
    nifty = pd.DataFrame({"datetime": minutes.strftime("%Y-%m-%d %H:%M:%S+05:30"),
                          "close": _walk_prices(rng, 375, 22000)})
    files.append(("india/NIFTY.csv", nifty.to_csv(index=False).encode(), dict(time="datetime", layout="single")))

    symbols = ["MSFT", "AAPL", "XOM", "JPM", "GLD"]
    rows = []
    for sym in symbols:
        for d, c in zip(days[:120], _walk_prices(rng, 120)):
            rows.append((d.strftime("%Y-%m-%d"), sym, c))
    long = pd.DataFrame(rows, columns=["date", "ticker", "close"]).sample(frac=1, random_state=2)
    long = pd.concat([long, long.iloc[[3, 4]]])
    files.append(("universe/long.csv", long.to_csv(index=False).encode(), dict(time="date", layout="long",
                                                                                 symbol="ticker")))

    wide = pd.DataFrame({"date": days[:200].strftime("%Y-%m-%d")})
    for sym in ["AAA", "BBB", "CCC", "DDD"]:
        wide[sym] = _walk_prices(rng, 200)
    wide.loc[rng.choice(200, 15, replace=False), "BBB"] = np.nan
    wide["EMPTY"] = np.nan
    files.append(("universe/matrix.csv", wide.to_csv(index=False).encode(), dict(time="date", layout="wide")))

    ny = pd.date_range("2024-03-08 09:30", periods=400, freq="1h", tz="America/New_York")  # across a DST change
    table = pd.DataFrame({"time": ny, "close": _walk_prices(rng, 400)})
    files.append(("ny/QQQ.parquet", table.to_parquet(index=False), dict(time="time", layout="single", parquet=True)))
    return files


def row_checks(times, prices):
    """Findings of the raw rows of one symbol, as pandas counts them."""
    steps_back = int((times.diff() < pd.Timedelta(0)).sum())
    counts = times.value_counts()
    return {"non_monotonic": steps_back, "duplicate_timestamps": int((counts > 1).sum()),
            "missing_values": int(prices.isna().any(axis=1).sum())}


def pandas_summary(rel, data, how):
    """rows, start, end, symbols and the raw-row findings as pandas reads the same file."""
    path = tempfile.mktemp(suffix=os.path.splitext(rel)[1])
    with open(path, "wb") as f:
        f.write(data)
    try:
        df = pd.read_parquet(path) if how.get("parquet") else pd.read_csv(path)
    finally:
        os.unlink(path)
    times = df[how["time"]]
    if not pd.api.types.is_datetime64_any_dtype(times):
        times = pd.to_datetime(times, format="mixed")
    prices = how.get("prices", ["close"])
    if how["layout"] == "long":
        keep = df[how["symbol"]].notna()
        symbols = list(pd.unique(df.loc[keep, how["symbol"]]))
        rows = int(keep.sum())
        checks = [row_checks(times[df[how["symbol"]] == sym].reset_index(drop=True),
                             df.loc[df[how["symbol"]] == sym, prices]) for sym in symbols]
    elif how["layout"] == "wide":
        symbols = [c for c in df.columns if c != how["time"] and df[c].notna().any()]
        rows = len(df)
        checks = [row_checks(times, df[[sym]]) for sym in symbols]
    else:
        symbols = [os.path.splitext(os.path.basename(rel))[0]]
        rows = len(df)
        checks = [row_checks(times, df[prices])]
    findings = {}
    for c in checks:
        for code, count in c.items():
            if count:
                findings[code] = findings.get(code, 0) + count
    return {"rows": rows, "start": str(times.min()), "end": str(times.max()), "symbols": symbols,
            "symbols_total": len(symbols), "row_findings": findings}


class DataFilesAgainstPandasTest(unittest.TestCase):
    def test_summaries_agree_with_pandas(self):
        s = Session()
        try:
            files = corpus(np.random.default_rng(7))
            for rel, data, _ in files:
                s.put(rel, data)
            reply = s.files([rel for rel, _, _ in files])
            self.assertEqual(reply["skipped"], {"name": 0, "detail": 0})
            self.assertFalse(reply["partial"])
            for rel, data, how in files:
                with self.subTest(file=rel):
                    got = entry(reply, rel)
                    self.assertNotIn("not_read", got)
                    tallied = {q["code"]: q["count"] for q in got["quality"]["findings"]
                                if q["code"] in ("non_monotonic", "duplicate_timestamps", "missing_values")}
                    self.assertEqual(dict({k: got[k] for k in ("rows", "start", "end", "symbols", "symbols_total")},
                                          row_findings=tallied),
                                     pandas_summary(rel, data, how))
                    self.assertIsNone(got["quality"]["rows_flagged"])
                    self.assertEqual(got["bytes"], len(data))
            freq = {rel: entry(reply, rel)["frequency"] for rel, _, _ in files}
            self.assertEqual(freq, {"prices/SPY.csv": "1d", "crypto/BTC-USD 5m.csv": "5min", "india/NIFTY.csv": "1min",
                                    "universe/long.csv": "1d", "universe/matrix.csv": "1d", "ny/QQQ.parquet": "1h"})
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
