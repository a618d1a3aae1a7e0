"""The user's trial records edited outside Quorvel, across two projects: A
runs three trials on some data, B one on a copy of it, so B counts four.
Deleting or editing the ledger, its anchor, every anchor or B's journal never
lowers B's count below what its run was shown; every view that shows the
count reports what it can see, with the same number of trials missing in
its field and its message, and an honest run afterwards adds its trial
without adding to the missing ones."""

import json
import os
import shutil
import unittest

from qvtest.fence import needs
from qvtest.integrity import missing_in
from backtest_run_test import SORTED, ZERO, Session, base


class TwoProjectsTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()
        s = self.s
        s.put("zero.py", ZERO)
        s.put("spy.csv", SORTED)
        self.assertEqual(s.backtest(base(grid={"k": [1, 3, 4]}))["trials_counted"], 3)

        b = os.path.realpath(os.path.join(s.eng.home, "projb"))
        os.makedirs(b)
        shutil.copy(s.path("zero.py"), b)
        shutil.copy(s.path("spy.csv"), b)
        opened = s.call("project.open", {"path": b}, trust={"caller": "user"})
        self.assertEqual(opened.get("path"), b, opened)
        s.root = b
        self.assertIn("run_id", s.backtest(base(params={"k": 9})))
        self.assertEqual(s.call("journal.summary")["trials_counted"], 4)

        user = os.path.join(s.eng.home, ".config", "quorvel")
        self.ledger = os.path.join(user, "ledger")
        self.anchors = os.path.join(user, "anchors")
        self.journal = os.path.join(b, ".quorvel", "journal")
        [jsonl] = [n for n in os.listdir(self.ledger) if n.endswith(".jsonl")]
        self.jsonl = os.path.join(self.ledger, jsonl)
        self.saved = {}
        for folder in (self.ledger, self.anchors, self.journal):
            self.saved[folder] = folder + ".saved"
            shutil.copytree(folder, self.saved[folder])

    def tearDown(self):
        self.s.close()

    def restore(self):
        for folder, saved in self.saved.items():
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(saved, folder)

    def lines(self):
        with open(self.jsonl) as f:
            return f.read().splitlines(keepends=True)

    def write(self, text):
        with open(self.jsonl, "w") as f:
            f.write(text)

    def zeroed(self):
        out = []
        for line in self.lines():
            record = json.loads(line)
            record["trials"] = 0
            out.append(json.dumps(record, separators=(",", ":")) + "\n")
        self.write("".join(out))

    def ledger_files_deleted(self):
        for name in os.listdir(self.ledger):
            os.remove(os.path.join(self.ledger, name))

    def counts(self):
        """(trials counted, trials missing, integrity) as journal.summary
        gives them, checked against journal.strategies and the message."""
        summary = self.s.call("journal.summary")
        got = summary["integrity"]
        self.assertEqual(summary["trials_missing"], missing_in(got.get("message")), summary)
        strategies = self.s.call("journal.strategies")
        self.assertEqual((strategies["trials_counted"], strategies["trials_missing"], strategies["integrity"]),
                         (summary["trials_counted"], summary["trials_missing"], got))
        return summary["trials_counted"], summary["trials_missing"], got

    @needs()
    def test_no_deletion_lowers_the_count_and_the_missing_trials_stay_what_it_took(self):
        T, J = "Trial ledger", "Journal and trial ledger"
        cases = [
            # what, tamper, missing, the message's subject (None: no damage is seen), a problem kind seen
            ("the ledger files deleted", self.ledger_files_deleted, 3, T, "behind_anchor"),
            ("its last line removed", lambda: self.write("".join(self.lines()[:-1])), 1, T, "behind_anchor"),
            ("its counts zeroed", self.zeroed, 3, T, "chain_break"),
            ("the ledger and its anchor deleted",
             lambda: (self.ledger_files_deleted(), shutil.rmtree(os.path.join(self.anchors, "ledger"))),
             3, T, "behind_anchor"),
            # Without anchors the runs read as imported, as a journal from
            # another account would: what their lines say still counts.
            ("every anchor deleted", lambda: shutil.rmtree(self.anchors), 0, None, None),
            ("every anchor and the ledger deleted",
             lambda: (shutil.rmtree(self.anchors), self.ledger_files_deleted()), 0, None, None),
            ("the ledger and the journal deleted",
             lambda: (self.ledger_files_deleted(), shutil.rmtree(self.journal)), 4, J, "behind_anchor"),
        ]
        for what, tamper, missing, subject, kind in cases:
            with self.subTest(what):
                self.restore()
                tamper()
                counted, got_missing, got = self.counts()
                self.assertEqual((counted, got_missing), (4, missing), got)
                self.assertIs(got["ok"], subject is None, got)
                if subject is None:
                    self.assertIsNone(got["message"])
                else:
                    said = "1 trial missing" if missing == 1 else "%d trials missing" % missing
                    self.assertEqual(got["message"], "%s edited outside Quorvel: %s" % (subject, said))
                    self.assertIn(kind, [p["kind"] for p in got["problems"]])
                    of_ledgers = [p["detail"].startswith("trial ledger") for p in got["problems"]]
                    # Only the ledgers' damage, or the journal's too.
                    self.assertTrue(all(of_ledgers) if subject == T else any(of_ledgers) and not all(of_ledgers), got)
                if subject == J:
                    self.assertIn("the journal has 0 records", " ".join(p["detail"] for p in got["problems"]))

                # An honest run afterwards adds its trial and nothing to the missing ones.
                ran = self.s.backtest(base(params={"k": 10}))
                self.assertEqual((ran["trials_counted"], ran["ledger"]), (5, "recorded"), ran)
                counted, got_missing, got = self.counts()
                self.assertEqual((counted, got_missing), (5, missing), got)
                self.assertIs(got["ok"], subject is None, got)

    @needs()
    def test_validate_report_counts_and_reports_what_journal_summary_does(self):
        self.s.put("half.py", "def strategy(df, k=0):\n    return df[['close']] * 0.0 + 0.5\n")
        run_id = self.s.backtest(base(file="half.py"))["run_id"]
        self.ledger_files_deleted()
        shutil.rmtree(os.path.join(self.anchors, "ledger"))
        counted, missing, got = self.counts()
        self.assertEqual((counted, missing), (5, 3), got)
        report = self.s.call("validate.report", {"run_id": run_id}, timeout=300)
        self.assertEqual(report.get("trials_counted"), counted, report)
        [row] = [c for c in report["report"]["checks"] if c["name"] == "Journal integrity"]
        self.assertIn(got["message"], json.dumps(row), row)


if __name__ == "__main__":
    unittest.main()
