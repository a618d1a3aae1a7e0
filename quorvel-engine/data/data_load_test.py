"""data.load over JSON-RPC against the real engine: which names load, the
reply's shape beside what pandas reads from the same file, and the
quality findings with the ones that block a backtest."""

import hashlib
import io
import unittest

import pandas as pd

from qvtest.project_session import ProjectSession


def csv_of(days, closes=None):
    closes = closes or [100 + i for i in range(len(days))]
    return "date,close\n" + "".join("2024-01-%02d,%s\n" % (d, c) for d, c in zip(days, closes))


SORTED = csv_of(range(1, 11))
ONE_STEP_BACK = csv_of([1, 2, 3, 5, 4, 6, 7, 8, 9, 10])


class DataLoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ProjectSession()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def load(self, path):
        return self.s.call("data.load", {"path": path})

    def test_names_that_are_not_csv_or_parquet_are_refused(self):
        for name in ("prices.txt", ".csv", "prices.csv.bak", "prices", "data/..", "prices.tsv"):
            self.s.put(name if name != "data/.." else "data/x.csv", SORTED)
            with self.subTest(name=name):
                self.assertEqual(self.load(name), {
                    "code": -32602, "message": "%s: data must be a .csv or .parquet file" % name,
                    "data": {"kind": "invalid_params", "path": name}})

    def test_the_extension_is_compared_without_case(self):
        for name in ("prices.CSV", "Prices.Csv"):
            self.s.put(name, SORTED)
            with self.subTest(name=name):
                got = self.load(name)
                self.assertEqual(got["path"], name)
                self.assertEqual(got["quality"], {"ok": True, "findings": []})

    def test_reply_beside_pandas(self):
        self.s.put("spy.csv", SORTED)
        got = self.load("spy.csv")
        self.assertEqual(list(got), ["path", "data_fingerprint", "frequency", "symbols", "quality"])
        self.assertEqual(got["data_fingerprint"], "sha256:" + hashlib.sha256(SORTED.encode()).hexdigest())
        self.assertEqual(got["frequency"], "1d")
        frame = pd.read_csv(io.StringIO(SORTED), parse_dates=["date"])
        [symbol] = got["symbols"]
        self.assertEqual(list(symbol), ["symbol", "rows", "fields", "start", "end"])
        self.assertEqual(symbol["symbol"], "spy")
        self.assertEqual(symbol["rows"], len(frame))
        self.assertEqual(symbol["fields"], ["close"])
        self.assertEqual((symbol["start"], symbol["end"]), (str(frame["date"].iloc[0]), str(frame["date"].iloc[-1])))

    def test_rows_that_go_back_in_time_block_a_run(self):
        self.s.put("back.csv", ONE_STEP_BACK)
        quality = self.load("back.csv")["quality"]
        self.assertFalse(quality["ok"])
        [finding] = [f for f in quality["findings"] if f["code"] == "non_monotonic"]
        self.assertEqual(list(finding), ["code", "severity", "symbol", "message", "count", "examples", "blocks_run"])
        self.assertEqual(finding["message"], "Rows are not in time order (1 step(s) go back in time). A backtest is "
                                             "refused until they are in order.")
        self.assertEqual((finding["count"], finding["blocks_run"]), (1, True))

    def test_warnings_alone_leave_quality_ok(self):
        # A close that stays put for ten bars is stale, which only warns.
        self.s.put("stale.csv", csv_of(range(1, 21), [100] * 12 + [101 + i for i in range(8)]))
        quality = self.load("stale.csv")["quality"]
        self.assertTrue(quality["findings"], quality)
        self.assertTrue(all(f["severity"] != "error" and not f["blocks_run"] for f in quality["findings"]), quality)
        self.assertTrue(quality["ok"])

    def test_an_option_chain_loads_here(self):
        self.s.put("chain.csv", "date,Strike,Expiry,Close\n2024-01-02,100,2024-02-16,5\n2024-01-03,100,2024-02-16,6\n")
        got = self.load("chain.csv")
        self.assertEqual(got["symbols"][0]["rows"], 2)

    def test_refusals_of_the_read_and_the_table(self):
        self.s.put("empty.csv", "")
        cases = [
            ("missing.csv", -32602, "not_found", "file not found: missing.csv"),
            ("empty.csv", -32031, "data_invalid", None),
        ]
        for path, code, kind, message in cases:
            with self.subTest(path=path):
                got = self.load(path)
                self.assertEqual((got["code"], got["data"]["kind"], got["data"]["path"]), (code, kind, path))
                self.assertEqual(got["message"], message or got["message"])
                self.assertTrue(got["message"].startswith(path + ": ") or message, got["message"])


if __name__ == "__main__":
    unittest.main()
