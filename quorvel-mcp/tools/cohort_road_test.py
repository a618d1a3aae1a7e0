"""A cohort chosen in a second project folder, on the agent's own road: one
home, the demo's strategy and data; two sets that do badly in one folder,
then a copy of both files in a second folder with the demo's grid, which
alone grades Robust. Its rows that judge the whole search say they judged 3
of the 5 trials counted on this data, and its best run is Not proven yet,
with a note and a hint that say why, never Robust. The demo's own road (one
folder, one grid) stays Robust, its rows judging all 3 trials."""

import os
import shutil
import sys
import tempfile
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import demo_session  # noqa: E402  the demo's data and strategy, which grade Robust

SEARCH_ROWS = ("Overfitting (PBO)", "Walk-forward", "Purged CV (CPCV)", "Parameter stability")


def folder():
    root = os.path.realpath(tempfile.mkdtemp(prefix="qv-cohort-"))
    for name, text in (("prices.csv", demo_session.sample_prices()), ("strategy.py", demo_session.STRATEGY)):
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    return root


def validated(session, root, grid):
    out = session.sdk("tools", calls=[
        ["lab_open_project", {"path": root, "data_path": "prices.csv"}],
        ["lab_backtest", {"file": "strategy.py", "entry": "strategy", "data_path": "prices.csv", "grid": grid,
                          "validate": True}]])
    reply = structured(out["calls"][1])
    assert reply["ok"] is True, reply
    return reply


class CohortRoadTest(unittest.TestCase):
    def setUp(self):
        self.roots = []
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        for root in self.roots:
            shutil.rmtree(root, ignore_errors=True)

    def session(self, home=None):
        root = folder()
        self.roots.append(root)
        s = McpSession(engine="real", cwd=root, home=home)
        self.sessions.append(s)
        return s, root

    def judged(self, validation):
        return {c["name"]: c["reason"] for c in validation["checks"] if c["name"] in SEARCH_ROWS}

    @needs()
    def test_the_demo_road_judges_its_whole_search(self):
        s, root = self.session()
        validation = validated(s, root, demo_session.GRID)["result"]["validation"]
        self.assertEqual(validation["verdict"]["label"], "Robust", validation["verdict"])
        self.assertEqual(validation["search"], {"counted": 3, "judged": 3})
        rows = self.judged(validation)
        self.assertTrue(rows)
        for name, reason in rows.items():
            self.assertTrue(reason.endswith(" It judged all 3 trials counted on this data."), (name, reason))

    @needs()
    def test_a_cohort_chosen_in_a_second_folder_is_not_proven_yet(self):
        first, first_root = self.session()
        validated(first, first_root, {"lookback": [5, 10]})
        second, root = self.session(home=first.home)
        reply = validated(second, root, demo_session.GRID)
        validation = reply["result"]["validation"]
        verdict = validation["verdict"]
        self.assertEqual(verdict["label"], "Not proven yet", verdict)
        self.assertIn("Run the whole search in one project on one data file", verdict["note"])
        self.assertEqual(validation["search"], {"counted": 5, "judged": 3})
        rows = self.judged(validation)
        self.assertIn("Overfitting (PBO)", rows)
        for name, reason in rows.items():
            self.assertIn(" It judged 3 of the 5 trials counted on this data: the others ran in another project "
                          "folder or on another copy of the data file", reason)
        self.assertIn("judged 3 of the 5 trials counted on this data", reply["next"]["why"])
        self.assertIn("one project on one data file", reply["next"]["why"])


if __name__ == "__main__":
    unittest.main()
