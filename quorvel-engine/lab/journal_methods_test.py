"""The journal's views over JSON-RPC against the real engine, over journals
written through the journal's own append: params rules, refusals, member
order, and the returns served only when they match the journal."""

import hashlib
import os
import unittest

from qvtest.check_session import CheckSession, prices_csv
from qvtest.fence import needs
from qvtest.project_session import ProjectSession

LAB_METHODS = ("journal.list", "journal.summary", "journal.returns", "journal.strategies", "verdict.get",
               "data.load", "sentinel.scan")
RUN_VIEW_MEMBERS = ["run_no", "trial_no", "duplicate_of", "seq", "by", "verdict", "run_id", "ts", "file",
                    "code_hash", "structure_hash", "params", "data_fingerprint", "periods_per_year", "n_obs",
                    "metrics", "file_key"]
NOT_VALIDATED = ["run_id", "validated", "robust", "label", "fails", "checks", "failed", "warns", "warned",
                 "text", "times_validated", "note"]
UNKNOWN_ID = "0123456789abcdef0123456789abcdef"
DAY_NS = 86_400 * 10**9


def key_of(file):
    return hashlib.sha256(file.encode()).hexdigest()[:32]


def refusal(code, kind, message):
    return {"code": code, "message": message, "data": {"kind": kind}}


class JournalViewsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ProjectSession()
        cls.ids = cls.s.journal_runs([
            {"file": "a.py", "params": {"n": 1}, "values": [0.01, -0.02, 0.03], "ts": 1700000001.5},
            {"file": "b.py", "params": {"n": 2}, "values": [0.02, 0.01], "ts": 1700000002.5,
             "times": [19723 * DAY_NS + 3600 * 10**9 * 23, 19724 * DAY_NS + 3600 * 10**9 * 23],
             "tz": "America/New_York"},
            {"file": "a.py", "params": {"n": 3}, "values": [0.0, 0.01], "ts": 1700000003.5},
        ])

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def call(self, method, params=None):
        return self.s.call(method, params)

    def test_refusals(self):
        bad_params = refusal(-32602, "invalid_params", "params must be an object")
        limit = refusal(-32602, "invalid_params", "limit must be 1..=200")
        key = refusal(-32602, "invalid_params",
                      "file_key must be 32 lowercase hex digits (a key from journal.strategies)")
        run_id = refusal(-32602, "invalid_params", "run_id must be 32 lowercase hex digits")
        # Params that are text never get this far: the request line itself is refused.
        cases = [(m, [], bad_params) for m in LAB_METHODS] + [(m, [1], bad_params) for m in LAB_METHODS] + [
            ("journal.list", {"limit": 0}, limit),
            ("journal.list", {"limit": 201}, limit),
            ("journal.list", {"file_key": key_of("a.py").upper()}, key),
            ("journal.list", {"file_key": key_of("a.py")[:31]}, key),
            ("journal.returns", {"run_id": "ABC"}, run_id),
            ("journal.returns", {"run_id": self.ids[0].upper()}, run_id),
            ("verdict.get", {"run_id": "ABC"}, run_id),
            ("verdict.get", {"run_id": UNKNOWN_ID},
             refusal(-32602, "not_found", 'no run with id "%s" in the journal' % UNKNOWN_ID)),
            ("journal.returns", {"run_id": UNKNOWN_ID},
             refusal(-32602, "not_found", 'no run with id "%s" in the journal' % UNKNOWN_ID)),
        ]
        for method, params, want in cases:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.call(method, params), want)

    def test_params_record_faults_begin_bad_params(self):
        for method, params in [("verdict.get", {}), ("verdict.get", {"run_id": self.ids[0], "x": 1}),
                               ("journal.summary", {"x": 1}), ("journal.list", {"limit": "5"}),
                               ("journal.list", {"offset": -1}), ("journal.returns", {"run_id": 5})]:
            with self.subTest(method=method, params=params):
                got = self.call(method, params)
                self.assertEqual((got["code"], got["data"]), (-32602, {"kind": "invalid_params"}))
                self.assertTrue(got["message"].startswith("bad params: "), got["message"])

    def test_list_pages_newest_first_with_file_keys(self):
        cases = [
            (None, 3, 0, [2, 1, 0]),
            ({"limit": 1}, 3, 0, [2]),
            ({"limit": 200, "offset": 1}, 3, 1, [1, 0]),
            ({"offset": 3}, 3, 3, []),
            ({"offset": 2**64 - 1}, 3, 2**64 - 1, []),
            ({"file_key": key_of("a.py")}, 2, 0, [2, 0]),
            ({"file_key": key_of("a.py"), "offset": 1, "limit": None}, 2, 1, [0]),
            ({"file_key": key_of("nowhere.py")}, 0, 0, []),
        ]
        for params, total, offset, which in cases:
            with self.subTest(params=params):
                got = self.call("journal.list", params)
                self.assertEqual(list(got), ["total", "offset", "runs"])
                self.assertEqual((got["total"], got["offset"]), (total, offset))
                self.assertEqual([r["run_id"] for r in got["runs"]], [self.ids[i] for i in which])
                for r in got["runs"]:
                    self.assertEqual(list(r), RUN_VIEW_MEMBERS)
                    self.assertEqual(r["file_key"], key_of(r["file"]))

    def test_list_keys_are_the_strategies_rows_keys(self):
        rows = self.call("journal.strategies")["strategies"]
        keys = {row["file"]: row["key"] for row in rows}
        self.assertEqual(keys, {"a.py": key_of("a.py"), "b.py": key_of("b.py")})
        for r in self.call("journal.list")["runs"]:
            self.assertEqual(r["file_key"], keys[r["file"]])

    def test_summary(self):
        got = self.call("journal.summary")
        self.assertEqual(list(got), ["runs", "trials_counted", "trials_counted_on", "trials_in_journal",
                                     "trials_missing", "latest_run", "latest_verdict", "imported_runs", "integrity",
                                     "ideas_integrity"])
        self.assertEqual(got["ideas_integrity"],
                         {"ok": True, "records": 0, "torn_lines": 0, "problems": [], "message": None})
        self.assertEqual((got["runs"], got["trials_in_journal"], got["imported_runs"]), (3, 3, 0))
        self.assertEqual(got["latest_run"]["run_id"], self.ids[2])
        self.assertIsNone(got["latest_verdict"])
        self.assertEqual(list(got["integrity"]), ["ok", "records", "torn_lines", "problems", "message"])
        self.assertTrue(got["integrity"]["ok"], got["integrity"])

    def test_strategies(self):
        got = self.call("journal.strategies")
        self.assertEqual(list(got), ["runs", "trials_counted", "trials_counted_on", "trials_in_journal",
                                     "trials_missing", "integrity", "stale_robust_runs", "counts", "strategies", "more"])
        self.assertEqual(got["counts"], {"robust": 0, "not_robust": 0, "not_validated": 2})
        self.assertEqual(got["more"], {"strategies": 0, "runs": 0})
        row = next(r for r in got["strategies"] if r["file"] == "a.py")
        self.assertEqual(list(row), ["key", "file", "runs", "trials", "robust_runs", "best_robust", "best_any",
                                     "latest_ts"])
        self.assertEqual((row["runs"], row["robust_runs"], row["best_robust"]), (2, 0, None))

    def test_verdict_of_a_run_never_validated(self):
        got = self.call("verdict.get", {"run_id": self.ids[1]})
        self.assertEqual(list(got), NOT_VALIDATED)
        self.assertEqual(got, {"run_id": self.ids[1], "validated": False, "robust": False, "label": "Not validated",
                               "fails": 0, "checks": 0, "failed": [], "warns": 0, "warned": [], "text": "Not validated",
                               "times_validated": 0, "note": None})

    def test_returns(self):
        plain = self.call("journal.returns", {"run_id": self.ids[0]})
        self.assertEqual(list(plain), ["run_id", "periods_per_year", "n", "dates", "values"])
        self.assertEqual(plain, {"run_id": self.ids[0], "periods_per_year": 252.0, "n": 3, "dates": None,
                                 "values": [0.01, -0.02, 0.03]})
        # 23:00 UTC is 18:00 the same day in New York.
        dated = self.call("journal.returns", {"run_id": self.ids[1]})
        self.assertEqual(dated["dates"], ["2024-01-01", "2024-01-02"])
        self.assertEqual(dated["values"], [0.02, 0.01])


class ReturnsFileTest(unittest.TestCase):
    """Each case changes files, so each has its own engine."""

    def setUp(self):
        self.s = ProjectSession()

    def tearDown(self):
        self.s.close()

    def returns(self, run_id):
        return self.s.call("journal.returns", {"run_id": run_id})

    def test_an_empty_journal(self):
        got = self.s.call("journal.summary")
        self.assertEqual((got["runs"], got["latest_run"], got["latest_verdict"]), (0, None, None))
        self.assertEqual(self.s.call("journal.list"), {"total": 0, "offset": 0, "runs": []})

    def test_a_zone_that_does_not_parse_leaves_dates_null(self):
        [run] = self.s.journal_runs([{"values": [0.01, 0.02], "times": [1, 2], "tz": "Not/AZone"}])
        got = self.returns(run)
        self.assertEqual((got["dates"], got["values"]), (None, [0.01, 0.02]))

    def test_units_of_bar_times(self):
        # Parquet keeps no seconds unit; what the journal writes comes back in
        # milliseconds, so "s" is left to the unit tests of the reply.
        cases = [("ms", 86_400_000), ("us", 86_400_000_000), ("ns", DAY_NS)]
        runs = self.s.journal_runs([{"params": {"u": u}, "values": [0.1], "times": [day], "unit": u}
                                    for u, day in cases])
        for (unit, _), run in zip(cases, runs):
            with self.subTest(unit=unit):
                self.assertEqual(self.returns(run)["dates"], ["1970-01-02"])

    def test_a_returns_file_changed_outside_is_refused(self):
        a, b = self.s.journal_runs([{"params": {"n": 1}, "values": [0.01, 0.02]},
                                    {"params": {"n": 2}, "values": [0.05, 0.06]}])
        with open(self.s.returns_file(b), "rb") as f:
            other = f.read()
        with open(self.s.returns_file(a), "wb") as f:
            f.write(other)
        self.assertEqual(self.returns(a), refusal(
            -32602, "invalid", "the run's returns file does not match the journal (changed outside Quorvel)"))
        self.assertEqual(self.returns(b)["values"], [0.05, 0.06])

    def test_a_returns_file_over_the_cap_is_refused_unread(self):
        [run] = self.s.journal_runs([{"values": [0.01]}])
        with open(self.s.returns_file(run), "wb") as f:
            f.truncate(8_388_609)
        self.assertEqual(self.returns(run), refusal(
            -32033, "too_large", "the run's returns file is 8388609 bytes; the limit is 8388608"))

    def test_more_returns_than_the_cap_are_refused(self):
        runs = self.s.journal_runs([{"params": {"n": n}, "values": [0.0001] * n} for n in (50_000, 50_001)])
        self.assertEqual(self.returns(runs[0])["n"], 50_000)
        self.assertEqual(self.returns(runs[1]),
                         refusal(-32033, "too_large", "the run has 50001 returns; the limit is 50000"))

    def test_a_missing_returns_file_is_not_found(self):
        [run] = self.s.journal_runs([{"values": [0.01]}])
        os.unlink(self.s.returns_file(run))
        got = self.returns(run)
        self.assertEqual((got["code"], got["data"]), (-32602, {"kind": "not_found"}))


class CountedOnTest(unittest.TestCase):
    """A second project folder on data the user's ledgers already count: the
    project views count the data of the project's own runs (none yet), and
    say so; asked with the data's fingerprint, the summary counts it too."""

    @needs()
    def test_the_project_views_say_which_trials_they_count(self):
        with CheckSession() as s:
            s.put("prices.csv", prices_csv(200))
            s.put("one.py", "def strategy(df):\n    return df[['close']] * 0.0 + 0.5\n")
            run_id = s.record("one.py", "prices.csv")
            fingerprint = next(r for r in s.call("journal.list")["runs"] if r["run_id"] == run_id)["data_fingerprint"]
            fresh = os.path.join(s.eng.home, "fresh")
            os.mkdir(fresh)
            with open(os.path.join(fresh, "prices.csv"), "w") as f:
                f.write(prices_csv(200))
            self.assertEqual(s.call("project.open", {"path": fresh}, trust={"caller": "user"})["path"], fresh)
            trust = {"caller": "user", "root": fresh}
            summary = s.call("journal.summary", {}, trust=trust)
            strategies = s.call("journal.strategies", {}, trust=trust)
            asked = s.call("journal.summary", {"data_fingerprint": fingerprint}, trust=trust)
        for view in (summary, strategies):
            self.assertEqual(view["trials_counted"], 0)
            self.assertIn("the data this project's runs used", view["trials_counted_on"])
            self.assertIn("a project without runs counts none here", view["trials_counted_on"])
        self.assertEqual(asked["trials_counted"], 1)
        self.assertIn("and the data file of data_fingerprint", asked["trials_counted_on"])


if __name__ == "__main__":
    unittest.main()
