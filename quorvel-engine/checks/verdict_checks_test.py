"""verdict.checks over JSON-RPC against the real engine: a recorded run's
verdict, served again from the memo, refused while it runs, and the early
answers that rerun nothing (changed code, Sentinel, changed or missing data,
data too short)."""

import hashlib
import os
import unittest

from qvtest.check_session import CheckSession, prices_csv
from qvtest.fence import needs

MOMENTUM = ("def strategy(df, lookback=10):\n"
            "    signal = df['close'].pct_change(lookback) > 0\n"
            "    return signal.astype('float64').to_frame('close')\n")
# Fine for a backtest's review, refused by it once a line reads the future.
BLOCKED = ("def strategy(df):\n"
           "    return (df[['close']].shift(-1) > df[['close']]).astype('float64')\n")

NAMES = ["determinism", "future-change", "point-in-time", "tripwire"]
CHANGED_CODE = "the code changed after it was approved"
SENTINEL = "Not verified \u00b7 Sentinel blocks this code, so the checks were not run"
CHANGED_DATA = "Not verified \u00b7 the data changed after the run"


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def early(label):
    return {n: ("not_verified", label) for n in NAMES}


def runs_started(progress):
    return [m for m in progress if m.startswith("check: ") or m == "starting Python worker"]


class VerdictTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = CheckSession()
        cls.s.put("spy.csv", prices_csv(130))
        cls.s.put("long.csv", prices_csv(260))  # the point-in-time check needs 250 rows
        cls.s.put("short.csv", prices_csv(119))
        cls.s.put("m.py", MOMENTUM)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    @needs("bwrap")  # without no_ask the gate admits the checks only under bubblewrap
    def test_a_clean_run_passes_is_served_again_and_refuses_a_second_request_while_it_runs(self):
        run_id = self.s.record("m.py", "long.csv")
        first = self.s.send("verdict.checks", {"run_id": run_id})
        second = self.s.send("verdict.checks", {"run_id": run_id})
        got = self.s.answers([first, second])
        # The two requests run side by side: whichever takes the run first
        # does the checks, and the other is refused while they run.
        busy = {"code": -32014, "message": "the checks for this run are already running", "data": {"kind": "busy"}}
        refused = [i for i in (first, second) if got[i][0] == busy]
        self.assertEqual(len(refused), 1, got)
        reply, progress = got[second if refused == [first] else first]
        self.assertEqual(list(reply), ["run_id", "gating", "rows"])
        self.assertEqual((reply["run_id"], reply["gating"]), (run_id, False))
        self.assertEqual([list(r) for r in reply["rows"]], [["name", "status", "label"]] * 4)
        self.assertEqual([(r["name"], r["status"], r["label"]) for r in reply["rows"]],
                         [(n, "pass", None) for n in NAMES], reply)
        self.assertEqual(progress[0], "running the checks")
        self.assertEqual([m for m in progress if m.startswith("check: full run")],
                         ["check: full run 1 of 3", "check: full run 2 of 3", "check: full run 3 of 3"])
        self.assertEqual(len([m for m in progress if m.startswith("check: cut at bar ")]), 20)
        # Each rerun is counted as it starts, out of all the reruns planned.
        counted = self.s.counts[second if refused == [first] else first]
        reruns = [m for m in progress if m.startswith("check: ")]
        self.assertEqual(counted, [(m, i, 23) for i, m in enumerate(reruns)])

        [(again, again_progress)] = self.s.verdicts([run_id])
        self.assertEqual(again, reply)
        self.assertEqual(again_progress, [], "a settled answer runs nothing")

    @needs()
    def test_an_edited_strategy_reruns_nothing(self):
        self.s.put("edited.py", MOMENTUM)
        run_id = self.s.record("edited.py", "spy.csv")
        self.s.put("edited.py", MOMENTUM + "# edited\n")
        [(reply, progress)] = self.s.verdicts([run_id])
        self.assertEqual({r["name"]: (r["status"], r["label"]) for r in reply["rows"]}, early(CHANGED_CODE))
        self.assertEqual(runs_started(progress), [])

    @needs()
    def test_a_changed_or_missing_data_file(self):
        for change in ("edit", "delete"):
            with self.subTest(change):
                name = "moving-%s.csv" % change
                self.s.put(name, prices_csv(130, seed=5))
                run_id = self.s.record("m.py", name)
                if change == "edit":
                    self.s.put(name, prices_csv(130, seed=6))
                else:
                    os.remove(self.s.path(name))
                [(reply, progress)] = self.s.verdicts([run_id])
                self.assertEqual({r["name"]: (r["status"], r["label"]) for r in reply["rows"]}, early(CHANGED_DATA))
                self.assertEqual(runs_started(progress), [])

    @needs()
    def test_a_moved_data_file_is_found_by_its_digest(self):
        self.s.put("moved.csv", prices_csv(119, seed=9))
        run_id = self.s.record("m.py", "moved.csv")
        os.makedirs(self.s.path("archive"), exist_ok=True)
        os.rename(self.s.path("moved.csv"), self.s.path("archive/moved.csv"))
        rows = self.s.rows(run_id)
        self.assertEqual(rows["determinism"], ("not_verified", "data too short for the checks"))

    @needs()
    def test_119_distinct_bars_are_too_short(self):
        run_id = self.s.record("m.py", "short.csv")
        [(reply, progress)] = self.s.verdicts([run_id])
        rows = {r["name"]: (r["status"], r["label"]) for r in reply["rows"]}
        too_short = ("not_verified", "data too short for the checks")
        self.assertEqual((rows["determinism"], rows["future-change"]), (too_short, too_short))
        self.assertEqual(rows["tripwire"], ("pass", None))
        self.assertEqual([m for m in progress if m.startswith("check: ")], [], "only the replay ran")
        [(again, again_progress)] = self.s.verdicts([run_id])
        self.assertEqual(again["rows"][:2], reply["rows"][:2])

    def test_a_file_sentinel_blocks_gets_the_review_row_first(self):
        self.s.put("blocked.py", BLOCKED)
        [run_id] = self.s.journal_runs([{"file": "blocked.py", "code": BLOCKED, "values": [0.0] * 130,
                                         "params": {"_lab_entry": "strategy"},
                                         "data_fingerprint": "sha256:" + sha(prices_csv(130))}])
        [(reply, progress)] = self.s.verdicts([run_id])
        self.assertEqual([(r["name"], r["status"], r["label"]) for r in reply["rows"]],
                         [("sentinel", "fail", "Not robust \u00b7 Sentinel found a blocking problem")] +
                         [(n, "not_verified", SENTINEL) for n in NAMES])
        self.assertEqual(runs_started(progress), [])

    def test_refusals_before_anything_runs(self):
        cases = [
            ({"run_id": "ABC"}, -32602, "run_id must be 32 lowercase hex digits"),
            ({}, -32602, "bad params: missing field `run_id`"),
            ({"run_id": "0" * 32, "x": 1}, -32602, "bad params: unknown field `x`, expected `run_id` or `no_ask`"),
        ]
        for params, code, message in cases:
            with self.subTest(params=params):
                got = self.s.call("verdict.checks", params)
                self.assertEqual(got["code"], code, got)
                self.assertTrue(got["message"].startswith(message), got)


if __name__ == "__main__":
    unittest.main()
