"""A long run on a file an idea holds back still shows it is alive, through
quorvel-mcp with the official MCP client and the real engine: after
lab_register_idea, a three-set grid whose first set sleeps 20 seconds sends
the grid's sets against their total and the running strategy's heartbeat,
and nothing else: no count of bars or rows, which could tell of the held
rows."""
import os
import re
import shutil
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

from confirm_road_test import REASON, daily_csv, project

# Only the first set is slow, so the grid's other sets keep the test short.
SLOW_FIRST = ("import time\n\ndef strategy(df, k=1):\n    if k == 1:\n        time.sleep(20)\n"
              "    return df[['close']] * 0.0 + 0.5\n")
TOLD = re.compile(r"^(parameter set [123] of 3|starting Python worker|running user code|"
                  r"running user code: \d+ s so far|reading weights)$")


class HeldProgressTest(unittest.TestCase):
    @needs()
    def test_a_held_grid_sends_its_sets_and_the_heartbeat(self):
        root = project({"prices.csv": daily_csv(300, seed=8), "slow.py": SLOW_FIRST})
        self.addCleanup(shutil.rmtree, root, True)
        session = McpSession(engine="real", cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        self.addCleanup(session.close)
        out = session.sdk("tools", progress=True, calls=[
            ["lab_open_project", {"path": root}],
            ["lab_register_idea", {"data_path": "prices.csv", "title": "Half held", "reason": REASON}],
            ["lab_backtest", {"file": "slow.py", "entry": "strategy", "data_path": "prices.csv",
                              "grid": {"k": [1, 2, 3]}}],
        ])
        backtest = structured(out["calls"][2])
        self.assertIs(backtest["ok"], True, backtest)
        self.assertEqual([run["held_back"] for run in backtest["result"]["runs"]], [True] * 3)
        points = out["points"][2]
        messages = [message for _, _, message in points]
        # The strategy's 20 seconds show as its heartbeat.
        self.assertIn("running user code: 15 s so far", messages)
        self.assertEqual([m for m in messages if m.startswith("parameter set ")],
                         ["parameter set %d of 3" % n for n in (1, 2, 3)])
        # Every notice counts the grid's sets against their total, always growing.
        self.assertEqual({total for _, total, _ in points}, {3})
        values = [value for value, _, _ in points]
        self.assertEqual(values, sorted(set(values)))
        self.assertLess(values[-1], 3)
        # Sets and seconds only.
        self.assertEqual([m for m in messages if not TOLD.match(m)], [])


if __name__ == "__main__":
    unittest.main()
