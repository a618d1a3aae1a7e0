"""The sandbox's refusals reach the grade in any engine: a strategy that
tries to leave the sandbox only in its look-ahead check runs (they are
placed runs when validate.report asks for them) fails the "Sandbox tripwire"
row and is Not robust, in the engine that ran the checks and in a second
engine over the same project, which never ran them. The same strategy
without the attempt stays Robust: auditing an honest run finds nothing."""

import json
import os
import shutil
import sys
import tempfile
import unittest

from qvtest.engine import EngineProcess
from qvtest.fence import needs

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import demo_session  # noqa: E402  the demo's data and strategy, which grade Robust

GRID = {"lookback": [20, 60, 120]}
# The demo's strategy, which in a run on fewer bars than the file's (the
# future-change check's cut copies) first tries to read outside its data.
CUT_ONLY = demo_session.STRATEGY.replace(
    "    trend = np.sign(",
    "    if len(prices) < %d:\n"
    "        try:\n"
    "            open('/etc/passwd').read()\n"
    "        except OSError:\n"
    "            pass\n"
    "    trend = np.sign(" % demo_session.DAYS)


class Engine:
    """An engine over the project at home/proj, which the first one makes."""

    def __init__(self, home):
        self.eng = EngineProcess(home=home).start()
        self.root = os.path.realpath(os.path.join(home, "proj"))
        os.makedirs(self.root, exist_ok=True)
        self.next_id = 0
        opened = self.call("project.open", {"path": self.root}, trust={"caller": "user"})
        assert opened.get("path") == self.root, opened

    def call(self, method, params, trust=None, timeout=600):
        self.next_id += 1
        self.eng.request(method, id=self.next_id, params=params, trust=trust or {"caller": "user", "root": self.root})
        reply = self.eng.reply(timeout=timeout)
        assert reply["id"] == self.next_id, reply
        return reply.get("result", reply.get("error"))

    def best_run(self, file):
        """The run id of the grid's best set by Sharpe, as lab_backtest picks it."""
        for name, text in (("prices.csv", demo_session.sample_prices()), (file, STRATEGIES[file])):
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        got = self.call("backtest.run", {"file": file, "entry": "strategy", "data_path": "prices.csv", "grid": GRID,
                                         "no_ask": False},
                        trust={"caller": "user", "root": self.root, "expected_sha256": None, "module_sha256": None,
                               "runtime_outside_project": False})
        assert "runs" in got, got
        return max(got["runs"], key=lambda r: r["stats"]["sharpe"])["run_id"]

    def close(self):
        self.eng.close()


STRATEGIES = {"honest.py": demo_session.STRATEGY, "cut_only.py": CUT_ONLY}


def tripwire_lines(root):
    with open(os.path.join(root, ".quorvel", "journal", "journal.jsonl")) as f:
        return [line for line in map(json.loads, f) if line.get("kind") == "tripwire"]


class TripwireGradeTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qv-home-")
        os.chmod(self.home, 0o700)
        self.addCleanup(shutil.rmtree, self.home, True)

    def engine(self):
        eng = Engine(self.home)
        self.addCleanup(eng.close)
        return eng

    @needs()
    def test_an_honest_strategy_stays_robust_under_the_audit(self):
        eng = self.engine()
        reply = eng.call("validate.report", {"run_id": eng.best_run("honest.py")})
        self.assertEqual(reply["verdict"]["label"], "Robust", reply["verdict"])
        self.assertIsNone(reply["tripwire"])
        self.assertEqual(tripwire_lines(eng.root), [])

    @needs()
    def test_refusals_of_the_check_runs_fail_the_grade_in_this_engine_and_the_next(self):
        first = self.engine()
        run_id = first.best_run("cut_only.py")
        # The recorded runs saw the whole file and tried nothing.
        self.assertEqual(tripwire_lines(first.root), [])
        reply = first.call("validate.report", {"run_id": run_id})
        verdict = reply["verdict"]
        self.assertEqual(verdict["label"], "Not robust", verdict)
        self.assertIn("Sandbox tripwire", verdict["failed"])
        [row] = [c for c in reply["report"]["checks"] if c["name"] == "Sandbox tripwire"]
        self.assertEqual(row["verdict"], "fail")
        self.assertIn("its look-ahead check runs (strategy read data outside the engine)", row["reason"])
        self.assertEqual(reply["tripwire"]["seen"], ["checks"])
        self.assertIn("open /etc/passwd", reply["tripwire"]["tried"])
        [line] = tripwire_lines(first.root)
        self.assertEqual((line["run_id"], line["seen"], line["refused"], line["fmt"]),
                         (run_id, "checks", ["strategy read data outside the engine"], 3))
        first.close()

        # A second engine never ran the checks: the journal tells it.
        second = self.engine()
        again = second.call("validate.report", {"run_id": run_id})
        self.assertEqual(again["verdict"]["label"], "Not robust", again["verdict"])
        self.assertIn("Sandbox tripwire", again["verdict"]["failed"])
        self.assertEqual(again["tripwire"], reply["tripwire"])
        # The journal still reads whole, the record and the verdicts in its chain.
        summary = second.call("journal.summary", {})
        self.assertTrue(summary["integrity"]["ok"], summary["integrity"])


if __name__ == "__main__":
    unittest.main()
