"""A long run on a file an idea holds back still shows it is alive, through
quorvel-mcp with the official MCP client and the real engine: after
lab_register_idea, a three-set grid whose first set sleeps 20 seconds sends
the grid's sets against their total and the running strategy's heartbeat,
and nothing else: no count of bars or rows, which could tell of the held
rows. Through the TypeScript SDK with its own 60 s timeout reset by
progress, as a host sets it, a 90-second set on such a file finishes."""
import json
import os
import re
import shutil
import subprocess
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


TS_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mcp", "sdk_ts", "client.mjs")
# Past the TypeScript SDK's 60 s timeout, within a set's 600 s.
SLOW_SET = "import time\n\ndef strategy(df):\n    time.sleep(90)\n    return df[['close']] * 0.0 + 0.5\n"


@unittest.skipUnless(os.path.isdir(os.path.join(os.path.dirname(TS_CLIENT), "node_modules")),
                     "needs the MCP TypeScript SDK (scripts/setup.sh installs it)")
class HostTimeoutTest(unittest.TestCase):
    @needs()
    def test_a_90_second_held_set_ends_under_the_sdks_own_timeout_reset_by_progress(self):
        root = project({"prices.csv": daily_csv(300, seed=9), "slow.py": SLOW_SET})
        self.addCleanup(shutil.rmtree, root, True)
        session = McpSession(engine="real", cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        self.addCleanup(session.close)
        config = {"command": session.argv[0], "args": session.argv[1:], "env": session.env, "cwd": root,
                  "hostTimeouts": True, "calls": [
                      ["lab_open_project", {"path": root}],
                      ["lab_register_idea", {"data_path": "prices.csv", "title": "Half held", "reason": REASON}],
                      ["lab_backtest", {"file": "slow.py", "entry": "strategy", "data_path": "prices.csv"}]]}
        done = subprocess.run(["node", TS_CLIENT, json.dumps(config)], capture_output=True, text=True, timeout=400)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = json.loads(done.stdout)
        backtest = structured(out["calls"][2])
        self.assertIs(backtest["ok"], True, backtest)
        self.assertEqual([run["held_back"] for run in backtest["result"]["runs"]], [True])
        points = out["points"][2]
        self.assertIn("running user code: 75 s so far", [message for _, _, message in points])
        # One set is one unit of work: every notice counts against it.
        self.assertEqual({total for _, total, _ in points}, {1})


if __name__ == "__main__":
    unittest.main()
