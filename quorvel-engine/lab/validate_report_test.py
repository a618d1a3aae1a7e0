"""validate.report over JSON-RPC against the real engine, over journals
written through the journal's own append: refusals, the reply's members and
summary text, the benchmark's reason when the data file changed, and the
look-ahead standing of a "Robust" run on an engine without a sandbox."""

import datetime
import hashlib
import json
import os
import unittest

from qvtest.fence import needs, without_landlock
from qvtest.project_session import ProjectSession
from idea_session import Session

DAY_NS = 86_400 * 10**9
FIRST_DAY = 18262  # 2020-01-01
REPLY_MEMBERS = ["run_id", "text", "verdict", "trials_counted", "cohort_columns", "cohort_left_out", "costs",
                 "report", "not_run", "gates", "luck", "grade", "data_holds", "tripwire", "search",
                 "confirm_open"]
VERDICT_MEMBERS = ["run_id", "validated", "robust", "label", "fails", "checks", "failed", "warns", "warned",
                   "text", "times_validated", "note"]
GRADE_MEMBERS = ["grade", "dsr_f", "k", "sharpe", "luck_ceiling", "sr_variance", "hac_factor", "distinct_columns",
                 "prob_oos_loss", "basis"]
GATE_MEMBERS = ["name", "ran", "verdict", "reason", "value", "pass_at", "fail_at", "higher_is_better",
                "counts_as_failed", "hint"]
NUMBERS_HEAD = ["n_obs", "sharpe", "cagr", "max_drawdown", "psr", "min_track_record", "mc_sharpe_ci",
                "mc_prob_sharpe_below_0", "mc_max_drawdown_ci"]
UNKNOWN_ID = "0123456789abcdef0123456789abcdef"
MIDDLE_DOT = "\u00b7"


def noisy(seed, n, edge):
    """A small edge under deterministic noise, one seed per series."""
    x, out = (seed * 2654435761 + 1) % 2**64, []
    for _ in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) % 2**64
        out.append(edge + 0.01 * ((x >> 11) / 2**53 - 0.5))
    return out


def days(n):
    return [(FIRST_DAY + i) * DAY_NS for i in range(n)]


def refusal(code, kind, message):
    return {"code": code, "message": message, "data": {"kind": kind}}


def summary(reply):
    n = reply["trials_counted"]
    return reply["verdict"]["text"], n


class ValidateReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ProjectSession()
        runs = [
            {"file": "plain.py", "params": {"n": 1}, "values": noisy(1, 120, 0.0)},
            {"file": "costs.py", "params": {"n": 1, "_lab_commission_bps": 5, "_lab_slippage_bps": 2.5},
             "values": noisy(2, 120, 0.0)},
            {"file": "big.py", "params": {"_lab_commission_bps": 1e15, "_lab_slippage_bps": 0.1, "_lab_borrow_bps": "7"},
             "values": noisy(3, 120, 0.0)},
            {"file": "text.py", "params": {"_lab_commission_bps": "5", "_lab_slippage_bps": 2},
             "values": noisy(6, 120, 0.0)},
            {"file": "borrow.py", "params": {"_lab_commission_bps": 5, "_lab_slippage_bps": 3, "_lab_borrow_bps": 50},
             "values": noisy(7, 120, 0.0)},
            {"file": "idea.py", "params": {"_lab_idea_id": 7, "_lab_held_back": True}, "values": noisy(4, 120, 0.0)},
            {"file": "held.py", "params": {"_lab_idea_id": "a" * 32, "_lab_held_back": False,
                                           "_lab_dead_held": "3", "_lab_survivors_only": True},
             "values": noisy(5, 120, 0.0)},
        ]
        cls.ids = dict(zip([r["file"] for r in runs], cls.s.journal_runs(runs)))

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def validate(self, run_id):
        return self.s.call("validate.report", {"run_id": run_id}, timeout=120)

    def test_refusals_before_and_after_the_journal(self):
        bad = refusal(-32602, "invalid_params", "run_id must be 32 lowercase hex digits")
        cases = [
            ({"run_id": UNKNOWN_ID.upper()}, bad),
            ({"run_id": UNKNOWN_ID[:31]}, bad),
            ({"run_id": UNKNOWN_ID + "0"}, bad),
            ({"run_id": UNKNOWN_ID}, refusal(-32602, "not_found", 'no run with id "%s" in the journal' % UNKNOWN_ID)),
        ]
        for params, want in cases:
            with self.subTest(params=params):
                self.assertEqual(self.s.call("validate.report", params), want)
        # Nothing was kept for the run that was not found.
        self.assertEqual(self.s.call("card.render", {"run_id": UNKNOWN_ID})["data"]["kind"], "not_validated_here")

    def test_members_in_order_and_the_summary_text(self):
        cases = [
            ("plain.py", "?+? bps", {"commission_bps": None, "slippage_bps": None, "borrow_bps": None}),
            ("costs.py", "5+2.5 bps", {"commission_bps": 5.0, "slippage_bps": 2.5, "borrow_bps": None}),
            ("big.py", "1000000000000000+0.1 bps", {"commission_bps": 1e15, "slippage_bps": 0.1, "borrow_bps": None}),
            # A cost is a number: a JSON integer reads as one, a text never does.
            ("text.py", "?+2 bps", {"commission_bps": None, "slippage_bps": 2.0, "borrow_bps": None}),
            # The borrow fee that was charged is shown too.
            ("borrow.py", "5+3 bps, borrow 50 bps a year", {"commission_bps": 5.0, "slippage_bps": 3.0,
                                                           "borrow_bps": 50.0}),
        ]
        for file, costs_text, costs in cases:
            with self.subTest(file=file):
                reply = self.validate(self.ids[file])
                self.assertEqual(list(reply), REPLY_MEMBERS)
                self.assertEqual(list(reply["verdict"]), VERDICT_MEMBERS)
                self.assertEqual(list(reply["grade"]), GRADE_MEMBERS)
                self.assertEqual(list(reply["report"]), ["checks", "numbers"])
                self.assertEqual(list(reply["report"]["numbers"])[:9], NUMBERS_HEAD)
                self.assertEqual(reply["run_id"], self.ids[file])
                self.assertEqual(reply["costs"], costs)
                text, n = summary(reply)
                self.assertEqual(reply["text"], "%s %s %d trials counted by Quorvel %s costs: %s"
                                 % (text, MIDDLE_DOT, n, MIDDLE_DOT, costs_text))
                self.assertGreater(n, 1)
                self.assertTrue(reply["gates"])
                for gate in reply["gates"]:
                    self.assertEqual(list(gate), [m for m in GATE_MEMBERS if m in gate])
                    self.assertLessEqual(set(GATE_MEMBERS) - set(gate), {"verdict", "hint"})
                    self.assertIn(gate.get("verdict", "pass"), ("pass", "warn", "fail"))
                    # A gate without a hint leaves the member out; none reads {"kind": "none"}.
                    if "hint" in gate:
                        self.assertEqual((gate["name"], list(gate["hint"])), ("Deflated Sharpe", ["kind", "n"]))
                        self.assertEqual(gate["hint"]["kind"], "account")
                for check in reply["report"]["checks"]:
                    self.assertEqual(list(check), ["name", "verdict", "reason", "value"])
                self.assertNotIn("c1", reply)
                # Only fail rows are failures; warn rows are the warnings.
                verdict, checks = reply["verdict"], reply["report"]["checks"]
                rows = lambda word: [c["name"] for c in checks if c["verdict"] == word]
                self.assertEqual(verdict["warned"], rows("warn"))
                self.assertEqual((verdict["warns"], verdict["fails"]), (len(verdict["warned"]), len(verdict["failed"])))
                self.assertFalse(set(verdict["failed"]) & set(verdict["warned"]))
                self.assertLessEqual(set(rows("fail")), set(verdict["failed"]))

    def test_data_holds_and_a_confirm_that_cannot_be_open(self):
        vault = os.path.join(self.s.eng.home, ".config", "quorvel", "vault")
        cases = [("idea.py", []), ("held.py", ["dead_asset_held", "survivors_only"]), ("plain.py", [])]
        for file, holds in cases:
            with self.subTest(file=file):
                reply = self.validate(self.ids[file])
                self.assertEqual(reply["data_holds"], holds)
                self.assertIs(reply["confirm_open"], False)
        # An idea id that is not a text, or a held-back flag that is not true, opens no chain.
        self.assertFalse(os.path.exists(vault))

    def test_validating_again_counts_the_validations(self):
        first = self.validate(self.ids["costs.py"])["verdict"]["times_validated"]
        again = self.validate(self.ids["costs.py"])
        self.assertEqual(again["verdict"]["times_validated"], first + 1)


class OneTrialTest(unittest.TestCase):
    def test_exactly_one_trial_is_a_trial(self):
        with ProjectSession() as s:
            (run_id,) = s.journal_runs([{"file": "one.py", "values": noisy(1, 60, 0.0)}])
            reply = s.call("validate.report", {"run_id": run_id}, timeout=120)
            self.assertEqual(reply["trials_counted"], 1)
            self.assertTrue(reply["text"].endswith(" %s 1 trial counted by Quorvel %s costs: ?+? bps"
                                                   % (MIDDLE_DOT, MIDDLE_DOT)), reply["text"])
            self.assertEqual(reply["cohort_columns"], 1)
            self.assertEqual(reply["cohort_left_out"], 0)


class BenchmarkTest(unittest.TestCase):
    """A run of prices.csv, found through the data-hints note by its fingerprint."""

    def test_a_changed_data_file_still_answers_with_the_reason(self):
        n = 300
        closes = [100 * (1 + 0.0005 * i + 0.01 * ((i * 7919) % 13 - 6) / 6) for i in range(n)]
        csv = "date,close\n" + "".join(
            "%s,%.6f\n" % (datetime.date(2020, 1, 1) + datetime.timedelta(days=i), c) for i, c in enumerate(closes))
        with ProjectSession() as s:
            s.put("prices.csv", csv)
            fingerprint = "sha256:" + hashlib.sha256(csv.encode()).hexdigest()
            s.put(".quorvel/data-hints.json",
                  json.dumps({"v": 1, "hints": [{"fingerprint": fingerprint, "path": "prices.csv"}]}))
            (run_id,) = s.journal_runs([{"file": "bench.py", "values": noisy(8, n, 0.001), "times": days(n),
                                         "data_fingerprint": fingerprint}])
            before = s.call("validate.report", {"run_id": run_id}, timeout=120)
            names = [c["name"] for c in before["report"]["checks"]]
            self.assertIn("Beats benchmark", names, before["not_run"])

            s.put("prices.csv", csv.replace("2020-01-01,", "2020-01-01,1"))
            after = s.call("validate.report", {"run_id": run_id}, timeout=120)
            self.assertEqual(list(after), REPLY_MEMBERS)
            self.assertIn({"name": "Beats benchmark", "reason": "The data file has changed since this run."},
                          after["not_run"])


class NotProvenReasonTest(unittest.TestCase):
    """Not proven yet says in the summary text, and so on the card, what holds it short of Robust."""

    def test_the_text_and_the_card_give_the_grades_own_reason(self):
        one_set = ("Not proven yet: it is one parameter set, so the checks that judge the whole search (PBO, "
                   "walk-forward, purged CV) had no other set to judge it against")
        cases = [
            ("one set", [{"file": "one.py", "values": noisy(2, 500, 0.004), "times": days(500)}], 0,
             one_set + " %s 1 trial counted" % MIDDLE_DOT),
            # A position held past its symbol's last price holds even one set back twice.
            ("dead asset", [{"file": "dead.py", "params": {"_lab_dead_held": 1}, "values": noisy(2, 500, 0.004),
                             "times": days(500)}], 0,
             one_set + "; and it still held a position when its symbol's prices stopped for good %s" % MIDDLE_DOT),
        ]
        for name, runs, index, head in cases:
            with self.subTest(name), ProjectSession() as s:
                run_id = s.journal_runs(runs)[index]
                reply = s.call("validate.report", {"run_id": run_id}, timeout=120)
                self.assertEqual(reply["verdict"]["label"], "Not proven yet", reply["grade"])
                self.assertTrue(reply["text"].startswith(head), reply["text"])
                # The card shows the text: its data escapes ":" and "/" inside strings.
                html = s.call("card.render", {"run_id": run_id}, timeout=120)["html"]
                shown = reply["text"].replace(":", "\\u003a").replace("/", "\\/")
                self.assertIn(shown, html)

    def test_a_deflated_sharpe_between_the_bars_names_its_value(self):
        # Two sets, the second plainly better, but too short a history for the 95% bar (it grades 89%).
        runs = [{"file": "mid.py", "params": {"n": k}, "values": noisy(k, 150, edge), "times": days(150)}
                for k, edge in ((1, -0.001), (2, 0.0007))]
        with ProjectSession() as s:
            reply = s.call("validate.report", {"run_id": s.journal_runs(runs)[1]}, timeout=120)
            self.assertEqual(reply["grade"]["grade"], "NotProvenYet", reply["grade"])
            percent = "%.0f%%" % round(100 * reply["grade"]["dsr_f"])
            self.assertTrue(reply["text"].startswith(
                "Not proven yet: its deflated Sharpe is %s, short of the 95%% Robust needs %s "
                % (percent, MIDDLE_DOT)), reply["text"])


def robust_runs():
    # The second set is plainly the better one, so the overfitting row passes.
    return [{"file": "win.py", "params": {"n": k}, "values": noisy(k, 500, edge), "times": days(500)}
            for k, edge in ((1, 0.001), (2, 0.004))]


class NoSandboxTest(unittest.TestCase):
    def test_a_robust_run_needs_the_sandbox_this_engine_lacks(self):
        with ProjectSession(hide_bwrap=True, preexec=without_landlock) as s:
            self.assertIs(s.call("sandbox.status", trust={"caller": "user"})["passed"], False)
            run_id = s.journal_runs(robust_runs())[1]
            reply = s.call("validate.report", {"run_id": run_id}, timeout=120)
            self.assertEqual(reply["grade"]["grade"], "Robust")
            self.assertEqual(list(reply), REPLY_MEMBERS + ["c1"])
            self.assertEqual(reply["c1"], "sandbox_needed")
            self.assertEqual(reply["verdict"]["label"], "Not proven yet")
            self.assertTrue(reply["text"].startswith(
                "Not proven yet: the look-ahead checks need a sandbox this computer does not have %s 2 trials"
                % MIDDLE_DOT), reply["text"])


class WithSandboxTest(unittest.TestCase):
    @needs()
    def test_a_robust_run_whose_checks_do_not_pass_is_not_proven(self):
        # A journal fixture has no data file to rerun its strategy on, so its
        # full checks cannot verify it: the standing is 1, never "sandbox_needed",
        # and the reply says why the checks gave no answer.
        with ProjectSession() as s:
            run_id = s.journal_runs(robust_runs())[1]
            reply = s.call("validate.report", {"run_id": run_id}, timeout=600)
            self.assertEqual(reply["grade"]["grade"], "Robust")
            self.assertEqual(list(reply), REPLY_MEMBERS + ["c1", "c1_reason"])
            self.assertEqual(reply["c1"], "checks_not_run")
            self.assertTrue(reply["c1_reason"].startswith("Not verified %s " % MIDDLE_DOT), reply["c1_reason"])
            self.assertEqual(reply["verdict"]["label"], "Not proven yet")
            self.assertTrue(reply["text"].startswith("Not proven yet: the look-ahead checks gave no answer (%s) %s "
                                                     % (reply["c1_reason"], MIDDLE_DOT)), reply["text"])
            self.assertNotIn("c1-sandbox", reply["verdict"]["failed"])

    @needs()
    def test_the_checks_of_a_validation_send_no_progress(self):
        # A zigzag bought after each rise (filled a bar later, on the rise to
        # come) beats holding it: with holding as its cohort it grades
        # "Robust", so the full checks rerun the strategy, and their
        # progress is not the validation's to report.
        with Session() as s:
            s.put("dip.py", "def strategy(df, k=1):\n"
                            "    up = (df[['close']].pct_change() > 0).astype(float)\n"
                            "    return up if k == 1 else up * 0.0 + 1.0\n")
            price, rows = 100.0, ["date,close"]
            for i, r in enumerate(noisy(9, 500, 0.0)):
                price *= 1 + (0.01 if i % 2 == 0 else -0.008) + 0.4 * r
                rows.append("%s,%.6f" % (datetime.date(2020, 1, 1) + datetime.timedelta(days=i), price))
            s.put("prices.csv", "\n".join(rows) + "\n")
            ran = s.backtest({"file": "dip.py", "entry": "strategy", "data_path": "prices.csv", "no_ask": False,
                              "grid": {"k": [1, 2]}})
            run = ran["runs"][0]
            s.next_id += 1
            s.eng.request("validate.report", id=s.next_id, params={"run_id": run["run_id"]},
                          trust={"caller": "user", "root": s.root})
            seen = []
            while not seen or seen[-1].get("id") != s.next_id:
                seen.append(s.eng.recv(timeout=1200))
            self.assertEqual(seen[-1]["result"]["grade"]["grade"], "Robust", seen[-1])
            self.assertEqual([m for m in seen if m.get("method") == "$/progress"], [])


if __name__ == "__main__":
    unittest.main()
