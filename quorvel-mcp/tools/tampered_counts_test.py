"""The trial count lab_status and lab_backtest show when the user's trial
records were deleted outside Quorvel, with the official MCP client against
the real engine child: one folder runs three trials on some data, a second
folder one on the same data. Deleting the ledger with its anchor, then the
ledger with the second folder's journal, then every anchor, never lowers the
second folder's count; lab_status's trials_missing is the number its
integrity message gives, and an honest run adds its trial to the count and
none to the missing ones."""
import os
import re
import shutil
import tempfile
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

DAYS = 160
PRICES = "date,close\n" + "".join(
    "2023-%02d-%02d,%.4f\n" % (1 + i // 28, 1 + i % 28, 100 + 5 * ((i * 7919) % 13 - 6) / 13 + i * 0.05)
    for i in range(DAYS))
STEADY = "def strategy(df, k=1.0):\n    return df[['close']] * 0.0 + k\n"
RUN = {"file": "steady.py", "entry": "strategy", "data_path": "prices.csv"}


def missing_in(message):
    if message is None:
        return 0
    found = re.search(r": (\d+) trials? missing$", message)
    return int(found.group(1)) if found else 0


class TamperedCountsTest(unittest.TestCase):
    def setUp(self):
        self.roots = []
        for _ in range(2):
            root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
            for name, text in (("prices.csv", PRICES), ("steady.py", STEADY)):
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            self.roots.append(root)
        self.first = McpSession(engine="real", cwd=self.roots[0], env={"QUORVEL_MCP_PINNED_ROOT": self.roots[0]})
        self.second = McpSession(engine="real", cwd=self.roots[1], env={"QUORVEL_MCP_PINNED_ROOT": self.roots[1]},
                                 home=self.first.home)
        user = os.path.join(self.first.home, ".config", "quorvel")
        self.ledger = os.path.join(user, "ledger")
        self.anchors = os.path.join(user, "anchors")

    def tearDown(self):
        self.second.close()
        self.first.close()
        for root in self.roots:
            shutil.rmtree(root, ignore_errors=True)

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
        for name in os.listdir(self.ledger):
            os.remove(os.path.join(self.ledger, name))

    def honest_run(self, k):
        return [["lab_status", {}], ["lab_backtest", dict(RUN, params={"k": k})], ["lab_status", {}]]

    @needs()
    def test_no_deletion_lowers_the_count_and_an_honest_run_adds_no_missing_trial(self):
        first, second = self.roots
        self.calls(self.first, [["lab_open_project", {"path": first}],
                                ["lab_backtest", dict(RUN, grid={"k": [0.5, 1.0, 1.5]})]])
        _, ran = self.calls(self.second, [["lab_open_project", {"path": second}],
                                          ["lab_backtest", dict(RUN, params={"k": 2.0})]])
        self.assertEqual(ran["trial"], {"counted": 4, "this_call_added": 1}, ran)

        # The ledger and its anchor: the second folder's run was shown four.
        self.delete_ledger_files()
        shutil.rmtree(os.path.join(self.anchors, "ledger"))
        before, ran, after = self.calls(self.second, self.honest_run(3.0))
        self.assertEqual(self.status(before),
                         (4, 3, {"message": "Trial ledger edited outside Quorvel: 3 trials missing", "ok": False}))
        self.assertEqual(ran["trial"], {"counted": 5, "this_call_added": 1}, ran)
        self.assertEqual(self.status(after)[:2], (5, 3))

        # The ledger and this folder's journal: the first reading names both.
        self.delete_ledger_files()
        shutil.rmtree(os.path.join(second, ".quorvel", "journal"))
        before, ran, after = self.calls(self.second, self.honest_run(4.0))
        self.assertEqual(self.status(before),
                         (5, 5, {"message": "Journal and trial ledger edited outside Quorvel: 5 trials missing",
                                 "ok": False}))
        self.assertEqual(ran["trial"], {"counted": 6, "this_call_added": 1}, ran)
        self.assertEqual(self.status(after),
                         (6, 5, {"message": "Journal and trial ledger edited outside Quorvel: 5 trials missing",
                                 "ok": False}))

        # Every anchor: the runs read as imported and still keep the count.
        shutil.rmtree(self.anchors)
        [status] = self.calls(self.second, [["lab_status", {}]])
        self.assertEqual(self.status(status), (6, 0, {"message": None, "ok": True}))
        self.assertEqual(status["result"]["imported"], "Imported, not checked on this machine")


if __name__ == "__main__":
    unittest.main()
