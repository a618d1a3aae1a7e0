"""The trial count lab_status and lab_backtest show when the user's trial
records were deleted outside Quorvel, with the official MCP client against
the real engine child: one folder runs three trials on some data, a second
folder one on the same data. Deleting the ledger with its anchor, then the
ledger with the second folder's journal, then every anchor, never lowers the
second folder's count; lab_status's trials_missing is the number its
integrity message gives, and an honest run adds its trial to the count and
none to the missing ones."""
import os
import shutil
import unittest

import shared_counts_test as shared
from qvtest.fence import needs
from qvtest.integrity import missing_in
from qvtest.mcp_session import structured

RUN = {"file": "steady.py", "entry": "strategy", "data_path": "prices.csv"}


class TamperedCountsTest(unittest.TestCase):
    # The two folders of shared_counts_test, each with its agent session,
    # under one user's home.
    setUp = shared.SharedDataCountsTest.setUp
    tearDown = shared.SharedDataCountsTest.tearDown

    def user_folder(self, name):
        return os.path.join(self.first.home, ".config", "quorvel", name)

    def calls(self, session, calls):
        replies = [structured(r) for r in session.sdk("tools", calls=calls)["calls"]]
        for reply in replies:
            self.assertIs(reply["ok"], True, reply)
        return replies

    def status(self, reply):
        """(trials counted, trials missing, integrity) of a lab_status reply,
        whose missing trials are the ones its message gives."""
        view = reply["result"]
        self.assertEqual(view["trials_missing"], missing_in(view["integrity"]["message"]), view)
        self.assertEqual(reply["trial"], {"counted": view["trials_counted"]})
        return view["trials_counted"], view["trials_missing"], view["integrity"]

    def delete_ledger_files(self):
        for name in os.listdir(self.user_folder("ledger")):
            os.remove(os.path.join(self.user_folder("ledger"), name))

    def honest_run(self, k):
        return [["lab_status", {}], ["lab_backtest", dict(RUN, params={"k": k})], ["lab_status", {}]]

    @needs()
    def test_no_deletion_lowers_the_count_and_an_honest_run_adds_no_missing_trial(self):
        first, second = self.roots
        self.calls(self.first, [["lab_open_project", {"path": first}],
                                ["lab_backtest", dict(RUN, grid={"k": [0.5, 1.0, 1.5]})]])
        _, ran = self.calls(self.fresh, [["lab_open_project", {"path": second}],
                                         ["lab_backtest", dict(RUN, params={"k": 2.0})]])
        self.assertEqual(ran["trial"], {"counted": 4, "this_call_added": 1}, ran)

        # The ledger and its anchor: the second folder's run was shown four.
        self.delete_ledger_files()
        shutil.rmtree(self.user_folder(os.path.join("anchors", "ledger")))
        before, ran, after = self.calls(self.fresh, self.honest_run(3.0))
        self.assertEqual(self.status(before),
                         (4, 3, {"message": "Trial ledger edited outside Quorvel: 3 trials missing", "ok": False}))
        self.assertEqual(ran["trial"], {"counted": 5, "this_call_added": 1}, ran)
        self.assertEqual(self.status(after)[:2], (5, 3))

        # The ledger and this folder's journal: the first reading names both.
        self.delete_ledger_files()
        shutil.rmtree(os.path.join(second, ".quorvel", "journal"))
        before, ran, after = self.calls(self.fresh, self.honest_run(4.0))
        self.assertEqual(self.status(before),
                         (5, 5, {"message": "Journal and trial ledger edited outside Quorvel: 5 trials missing",
                                 "ok": False}))
        self.assertEqual(ran["trial"], {"counted": 6, "this_call_added": 1}, ran)
        self.assertEqual(self.status(after),
                         (6, 5, {"message": "Journal and trial ledger edited outside Quorvel: 5 trials missing",
                                 "ok": False}))

        # Every anchor: the runs read as imported and still keep the count.
        shutil.rmtree(self.user_folder("anchors"))
        [status] = self.calls(self.fresh, [["lab_status", {}]])
        self.assertEqual(self.status(status), (6, 0, {"message": None, "ok": True}))
        self.assertEqual(status["result"]["imported"], "Imported, not checked on this machine")


if __name__ == "__main__":
    unittest.main()
