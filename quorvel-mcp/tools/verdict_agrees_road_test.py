"""What the verdict says agrees with itself, on the agent's own road in a
fresh tool server: a grid whose best set is a lone peak fails Parameter
stability, a row outside the grade's code, so beside Robust that row is a
warning in the label, the counts, the texts, the hint and the card; and
weights that are not finite are refused, naming the first symbol and bar,
and count no trial."""

import json
import unittest

from qvtest.fence import needs

from look_ahead_road_test import Project, demo_session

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
        cls.project = Project(UNBOUNDED)
        cls.infinite, cls.status, cls.peak = cls.project.calls(
            ["lab_backtest", {"file": "strategy.py", "entry": "unbounded", "data_path": "prices.csv"}],
            ["lab_status", {}],
            ["lab_backtest", {"file": "strategy.py", "entry": "strategy", "data_path": "prices.csv",
                              "grid": LONE_PEAK, "validate": True}])

    @classmethod
    def tearDownClass(cls):
        cls.project.close()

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
