"""What the verdict says agrees with itself, on the agent's own road in a
fresh tool server: a grid whose best set is a lone peak fails Parameter
stability, a row outside the grade's code, so beside Robust that row is a
warning in the label, the counts, the texts, the hint and the card; and
weights that are not finite are refused, naming the first symbol and bar,
and count no trial."""

import json
import os
import shutil
import sys
import tempfile
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import demo_session  # noqa: E402  the demo's data and strategy, which grade Robust

# The demo's momentum, with an infinite weight for BRAVO from bar 300 on.
UNBOUNDED = demo_session.STRATEGY + '''

def unbounded(prices, lookback=60):
    weights = strategy(prices, lookback)
    weights.iloc[300:, 1] = np.inf
    return weights
'''
# The demo's momentum peaks at a lookback of 90 on its data: the settings
# beside it score far lower.
LONE_PEAK = {"lookback": [60, 70, 80, 90, 100, 110]}


class VerdictAgreesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="qv-verdict-"))
        for name, text in (("prices.csv", demo_session.sample_prices()), ("strategy.py", UNBOUNDED)):
            with open(os.path.join(cls.root, name), "w") as f:
                f.write(text)
        cls.session = McpSession(engine="real", cwd=cls.root)
        out = cls.session.sdk("tools", calls=[
            ["lab_open_project", {"path": cls.root, "data_path": "prices.csv"}],
            ["lab_backtest", {"file": "strategy.py", "entry": "unbounded", "data_path": "prices.csv"}],
            ["lab_status", {}],
            ["lab_backtest", {"file": "strategy.py", "entry": "strategy", "data_path": "prices.csv",
                              "grid": LONE_PEAK, "validate": True}]])
        cls.infinite, cls.status, cls.peak = (structured(c) for c in out["calls"][1:])

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    @needs()
    def test_a_failing_row_outside_the_grade_is_a_warning_beside_robust(self):
        reply = self.peak
        self.assertIs(reply["ok"], True, reply)
        validation = reply["result"]["validation"]
        verdict = validation["verdict"]
        self.assertEqual(verdict["label"], "Robust", verdict)
        self.assertEqual((verdict["fails"], verdict["failed"]), (0, []), verdict)
        self.assertIn("Parameter stability", verdict["warned"])
        [row] = [c for c in validation["checks"] if c["name"] == "Parameter stability"]
        self.assertEqual(row["verdict"], "warn")
        self.assertNotIn("fail", [c["verdict"] for c in validation["checks"]])
        self.assertEqual(reply["next"]["step"], "report")
        self.assertIn("Parameter stability", reply["next"]["why"])
        with open(validation["card"]["path"], encoding="utf-8") as f:
            page = f.read()
        self.assertIn('"label":"Robust"', page)
        self.assertIn('"fails":0', page)
        self.assertNotIn('"verdict":"fail"', page)

    @needs()
    def test_infinite_weights_are_refused_and_count_no_trial(self):
        reply = self.infinite
        self.assertIs(reply["ok"], False, reply)
        self.assertIn("The weight of BRAVO at 2020-02-26 00:00:00 is inf. Weights must be finite numbers",
                      json.dumps(reply["error"]))
        self.assertEqual(self.status["result"]["trials_counted"], 0, self.status)


if __name__ == "__main__":
    unittest.main()
