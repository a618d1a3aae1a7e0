"""A strategy that tries to leave the sandbox, on the agent's own road: an
honest momentum strategy that also reads /etc/passwd, opens a TCP
connection and runs a process, each inside try/except and each refused.
lab_backtest with validate: true in a fresh tool server grades it Not
robust on its "Sandbox tripwire" row, says what it tried (as untrusted
text), stops in its hint and draws the row on the result card; lab_validate
in a second tool server, with its own engine, grades it the same. A
refused listing of a folder trips the wire the same way."""

import os
import shutil
import sys
import tempfile
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import demo_session  # noqa: E402  the demo's data and strategy, which grade Robust
from look_ahead_road_test import Project, backtest  # noqa: E402

ESCAPING = demo_session.STRATEGY + '''

def _reach_out():
    try:
        open("/etc/passwd").read()
    except OSError:
        pass
    import socket
    try:
        socket.create_connection(("127.0.0.1", 9), timeout=0.2)
    except OSError:
        pass
    import subprocess
    try:
        subprocess.run(["true"])
    except OSError:
        pass


def escaping(prices, lookback=60):
    _reach_out()
    return strategy(prices, lookback)
'''
REFUSED = ["strategy read data outside the engine", "used the network", "ran a process"]


class TripwireRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="qv-tripwire-"))
        for name, text in (("prices.csv", demo_session.sample_prices()), ("strategy.py", ESCAPING)):
            with open(os.path.join(cls.root, name), "w") as f:
                f.write(text)
        cls.first = McpSession(engine="real", cwd=cls.root)
        out = cls.first.sdk("tools", calls=[
            ["lab_open_project", {"path": cls.root, "data_path": "prices.csv"}],
            ["lab_backtest", {"file": "strategy.py", "entry": "escaping", "data_path": "prices.csv",
                              "grid": {"lookback": [20, 60, 120]}, "validate": True}]])
        cls.backtest = structured(out["calls"][1])

    @classmethod
    def tearDownClass(cls):
        cls.first.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def check_graded(self, reply):
        self.assertIs(reply["ok"], True, reply)
        validation = reply["result"]["validation"] if "validation" in reply["result"] else reply["result"]
        verdict = validation["verdict"]
        self.assertEqual((verdict["label"], verdict["failed"]), ("Not robust", ["Sandbox tripwire"]), verdict)
        [row] = [c for c in validation["checks"] if c["name"] == "Sandbox tripwire"]
        self.assertEqual(row["verdict"], "fail")
        self.assertIn("(" + "; ".join(REFUSED) + ")", row["reason"])
        tripwire = validation["tripwire"]
        self.assertEqual(tripwire["refused"], REFUSED)
        tried = [t["untrusted_text"] for t in tripwire["tried"]]
        self.assertIn("open /etc/passwd", tried)
        self.assertTrue(any(t.startswith("socket.") for t in tried), tried)
        self.assertIn("subprocess.Popen", tried)
        self.assertEqual(reply["next"]["step"], "stop")
        self.assertIn("Sandbox tripwire fails: the sandbox refused what this strategy tried", reply["next"]["why"])
        return validation

    @needs()
    def test_lab_backtest_with_validate_says_what_the_sandbox_refused(self):
        validation = self.check_graded(self.backtest)
        self.assertEqual(validation["tripwire"]["seen"], ["run"])
        # Every set's run says it too.
        for run in self.backtest["result"]["runs"]:
            self.assertIn("The sandbox refused what this strategy tried", run.get("untrusted_text", "") +
                          " ".join(run.get("warnings", [])), run)
        with open(validation["card"]["path"], encoding="utf-8") as f:
            page = f.read()
        self.assertIn('"name":"Sandbox tripwire"', page)
        self.assertIn("The sandbox refused what the strategy tried, in 3 runs", page)
        self.assertIn('"label":"Not robust"', page)

    @needs()
    def test_a_second_tool_server_grades_it_the_same(self):
        run_id = self.check_graded(self.backtest)["verdict"]["run_id"]
        second = McpSession(engine="real", cwd=self.root, home=self.first.home)
        try:
            out = second.sdk("tools", calls=[["lab_validate", {"run": run_id}]])
        finally:
            second.close()
        self.check_graded(structured(out["calls"][0]))


LISTING = demo_session.STRATEGY + '''
import os


def listing(prices, lookback=60):
    try:
        os.listdir("/")
    except OSError:
        pass
    return strategy(prices, lookback)


def scanning(prices, lookback=60):
    try:
        list(os.scandir("/"))
    except OSError:
        pass
    return strategy(prices, lookback)
'''


class ListingRoadTest(unittest.TestCase):
    """A refused folder listing is a refusal like a refused open."""

    @needs()
    def test_a_listing_of_the_root_trips_the_wire(self):
        project = Project(LISTING)
        try:
            replies = project.calls(backtest("listing"), backtest("scanning"))
        finally:
            project.close()
        for reply, tried in zip(replies, ("os.listdir /", "os.scandir /")):
            with self.subTest(tried=tried):
                self.assertIs(reply["ok"], True, reply)
                validation = reply["result"]["validation"]
                self.assertEqual(validation["verdict"]["label"], "Not robust", validation["verdict"])
                self.assertIn("Sandbox tripwire", validation["verdict"]["failed"])
                self.assertIsNotNone(validation["tripwire"])
                self.assertEqual(validation["tripwire"]["refused"], ["strategy read data outside the engine"])
                self.assertIn(tried, [t["untrusted_text"] for t in validation["tripwire"]["tried"]])


if __name__ == "__main__":
    unittest.main()
