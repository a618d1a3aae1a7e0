"""The trial counts of a new project folder on data that already has trials in
the user's ledgers, against the real engine: backtest.run, journal.summary
and validate.report all count every trial recorded on that data, the one the
request just added among them."""

import fcntl
import os
import unittest

from qvtest.check_session import prices_csv
from qvtest.fence import needs

from backtest_run_test import Session, base, sha

HALF = "def strategy(df, k=0):\n    return df[['close']] * 0.0 + 0.5\n"

DATA = prices_csv(300)
FINGERPRINT = "sha256:" + sha(DATA)


class SharedDataCountsTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()
        self.s.put("half.py", HALF)
        self.s.put("spy.csv", DATA)

    def tearDown(self):
        self.s.close()

    def fresh_folder(self):
        """A second project below the same home, holding the same data and code."""
        root = os.path.realpath(os.path.join(self.s.eng.home, "fresh"))
        os.mkdir(root)
        for name, text in (("half.py", HALF), ("spy.csv", DATA)):
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        self.open_folder(root)

    def open_folder(self, root):
        opened = self.s.call("project.open", {"path": root}, trust={"caller": "user"})
        self.assertEqual(opened.get("path"), root, opened)
        self.s.root = root

    def summary(self, **params):
        return self.s.call("journal.summary", params or None)

    @needs()
    def test_a_fresh_folder_counts_the_trials_already_on_its_data(self):
        first = self.s.backtest(base(file="half.py", grid={"k": [1, 2, 3]}))
        self.assertEqual(first["trials_counted"], 3, first)

        self.fresh_folder()
        # Before any run here: the journal is empty, the data is not.
        self.assertEqual(self.summary(data_fingerprint=FINGERPRINT)["trials_counted"], 3)
        got = self.s.backtest(base(file="half.py", params={"k": 7}))
        self.assertEqual((got["this_call_added"], got["trials_counted"]), (1, 4), got)
        self.assertEqual(self.summary()["trials_counted"], 4)
        self.assertEqual(self.summary(data_fingerprint=FINGERPRINT)["trials_counted"], 4)
        report = self.s.call("validate.report", {"run_id": got["run_id"]}, timeout=300)
        self.assertEqual(report["trials_counted"], 4, report)

    @needs()
    def test_a_trial_that_missed_its_ledger_is_counted_again_from_the_journal(self):
        first_root = self.s.root
        self.assertEqual(self.s.backtest(base(file="half.py", params={"k": 1}))["ledger"], "recorded")
        # Another process holds the ledger folder for the ledger step's whole
        # wait, as a kill between the two writes would leave it: the second
        # trial is in the journal alone.
        held = os.open(os.path.join(self.s.eng.home, ".config", "quorvel", "ledger"), os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            missed = self.s.backtest(base(file="half.py", params={"k": 2}))
        finally:
            os.close(held)
        self.assertEqual(missed["ledger"], "not recorded", missed)

        self.fresh_folder()
        self.assertEqual(self.summary(data_fingerprint=FINGERPRINT)["trials_counted"], 1)
        # The next recording on the data in the first project puts it back,
        # once: every project on the data then counts the three trials run.
        fresh_root = self.s.root
        self.open_folder(first_root)
        third = self.s.backtest(base(file="half.py", params={"k": 3}))
        self.assertEqual((third["ledger"], third["trials_counted"]), ("recorded", 3), third)
        self.open_folder(fresh_root)
        self.assertEqual(self.summary(data_fingerprint=FINGERPRINT)["trials_counted"], 3)
        got = self.s.backtest(base(file="half.py", params={"k": 7}))
        self.assertEqual((got["this_call_added"], got["trials_counted"]), (1, 4), got)

    def test_a_malformed_fingerprint_is_refused(self):
        got = self.summary(data_fingerprint="sha256:" + "A" * 64)
        self.assertEqual(got, {"code": -32602, "message": 'data_fingerprint must be "sha256:" and 64 lowercase hex '
                                                          'digits', "data": {"kind": "invalid_params"}})


if __name__ == "__main__":
    unittest.main()
