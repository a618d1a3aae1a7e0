"""The search a grade judges, on the agent's own road: one home, the demo's
strategy and data. In one folder every trial on the file is judged, so the
demo's grid stays Robust after a comment edit, a copy in a second file or
another strategy's grid, and a search that overfits fails PBO whichever of
its strategies is graded. A cohort chosen in a second project folder (two
sets that do badly in one folder, the demo's grid in a copy of both files in
another) is Not proven yet, with rows, a note and a hint that say how many
trials ran elsewhere; rerunning those sets there counts no new trial and
lets the search be judged whole."""

import os
import shutil
import sys
import tempfile
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import demo_session  # noqa: E402  the demo's data and strategy, which grade Robust

SEARCH_ROWS = ("Overfitting (PBO)", "Walk-forward", "Purged CV (CPCV)")
# The demo's momentum turned around: it loses where the demo's wins.
REVERSAL = demo_session.STRATEGY.replace("trend = np.sign(", "trend = -np.sign(")



def folder():
    root = os.path.realpath(tempfile.mkdtemp(prefix="qv-cohort-"))
    for name, text in (("prices.csv", demo_session.sample_prices()), ("strategy.py", demo_session.STRATEGY)):
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    return root


def put(root, name, text):
    with open(os.path.join(root, name), "w") as f:
        f.write(text)


def validated(session, root, grid, file="strategy.py"):
    out = session.sdk("tools", calls=[
        ["lab_open_project", {"path": root, "data_path": "prices.csv"}],
        ["lab_backtest", {"file": file, "entry": "strategy", "data_path": "prices.csv", "grid": grid,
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

    def assert_whole(self, validation):
        search = validation["search"]
        self.assertEqual(search["judged"], search["counted"], search)
        rows = self.judged(validation)
        self.assertIn("Overfitting (PBO)", rows)
        for name, reason in rows.items():
            self.assertTrue(reason.endswith(f" It judged all {search['counted']} trials counted on this data."),
                            (name, reason))

    @needs()
    def test_the_demo_road_judges_its_whole_search(self):
        s, root = self.session()
        validation = validated(s, root, demo_session.GRID)["result"]["validation"]
        self.assertEqual(validation["verdict"]["label"], "Robust", validation["verdict"])
        self.assertEqual(validation["search"], {"counted": 3, "judged": 3})
        self.assert_whole(validation)

    @needs()
    def test_one_folder_judges_every_file_and_code_on_the_data(self):
        """The issue's table: each road in one folder reads Robust, its whole search judged."""
        roads = {
            "a comment in strategy.py": lambda root: put(root, "strategy.py", demo_session.STRATEGY + "# tried again\n"),
            # A byte-for-byte copy is the same trial; this one has a docstring of its own.
            "the same code in second.py": lambda root: put(root, "second.py", demo_session.STRATEGY.replace(
                '"""Time-series momentum:', '"""A copy of the time-series momentum:')),
            "another strategy first": None,
        }
        for road, edit in roads.items():
            with self.subTest(road):
                s, root = self.session()
                if edit is None:
                    put(root, "reversal.py", REVERSAL)
                    validated(s, root, {"lookback": [20, 60]}, file="reversal.py")
                else:
                    validated(s, root, demo_session.GRID)
                    edit(root)
                file = "second.py" if "second.py" in road else "strategy.py"
                validation = validated(s, root, demo_session.GRID, file=file)["result"]["validation"]
                self.assertEqual(validation["verdict"]["label"], "Robust", validation["verdict"])
                self.assertGreater(validation["search"]["counted"], 3)
                self.assert_whole(validation)

    @needs()
    def test_an_overfit_search_is_not_robust_whichever_strategy_is_graded(self):
        """Short lookbacks overfit this data (PBO 0.97 alone); one set of the
        reversal beside them is graded on the same search of four."""
        s, root = self.session()
        put(root, "reversal.py", REVERSAL)
        momentum = validated(s, root, {"lookback": [10, 20, 30]})["result"]["validation"]["verdict"]["run_id"]
        reversal = validated(s, root, {"lookback": [15]}, file="reversal.py")["result"]["validation"]
        out = s.sdk("tools", calls=[["lab_open_project", {"path": root, "data_path": "prices.csv"}],
                                    ["lab_validate", {"run": momentum}]])
        again = structured(out["calls"][1])
        self.assertTrue(again["ok"], again)
        pbo = []
        for validation in (reversal, again["result"]):
            verdict = validation["verdict"]
            self.assertEqual(verdict["label"], "Not robust", verdict)
            self.assertIn("Overfitting (PBO)", verdict["failed"])
            [row] = [c for c in validation["checks"] if c["name"] == "Overfitting (PBO)"]
            self.assertEqual(row["verdict"], "fail", row)
            pbo.append(row["reason"])
        self.assertEqual(pbo[0], pbo[1])

    @needs()
    def test_a_cohort_chosen_in_a_second_folder_is_not_proven_yet(self):
        first, first_root = self.session()
        validated(first, first_root, {"lookback": [5, 10]})
        second, root = self.session(home=first.home)
        reply = validated(second, root, demo_session.GRID)
        validation = reply["result"]["validation"]
        verdict = validation["verdict"]
        self.assertEqual(verdict["label"], "Not proven yet", verdict)
        self.assertIn("Rerun those parameter sets in this project with the same code and data", verdict["note"])
        self.assertEqual(validation["search"], {"counted": 5, "judged": 3})
        rows = self.judged(validation)
        self.assertIn("Overfitting (PBO)", rows)
        for name, reason in rows.items():
            self.assertIn(" It judged 3 of the 5 trials counted on this data: 2 ran in another project folder or on "
                          "another copy of the data file, which this journal does not hold, so this search cannot be "
                          "Robust. Rerun those parameter sets in this project", reason)
        why = reply["next"]["why"]
        self.assertIn("judged 3 of the 5 trials counted on this data: 2 ran in another project folder", why)
        self.assertIn("a rerun counts no new trial", why)

        # The fix the texts give works: the first folder's sets rerun here
        # count no new trial, and the search is judged whole.
        again = validated(second, root, {"lookback": [5, 10]})["result"]["validation"]
        self.assertEqual(again["search"], {"counted": 5, "judged": 5})
        self.assert_whole(again)


if __name__ == "__main__":
    unittest.main()
