"""Strategies that read the future, on the agent's own road: the demo's
momentum (which grades Robust) with a look-ahead the lab can see, each in a
project and a fresh tool server of its own, so each under a cut key of its
own. The look-ahead checks catch every one of them, and the verdict says so:
Not robust with the check's row named, in every reply, text, hint and card;
a second tool server with its own engine, and one after the key and saved
answers files are deleted, grade it the same, since the failure is kept in
the journal. Look-aheads in the first tenth of the history are caught too,
and their honest twins, which leave the warm-up empty, stay Robust; the
checks alone catch them, and pass the twins, under each of 20 cut keys."""

import os
import shutil
import sys
import tempfile
import unittest

from qvtest.check_session import CheckSession
from qvtest.engine import EngineProcess
from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import demo_session  # noqa: E402  the demo's data and strategy, which grade Robust

# The demo's momentum, whose first bars have no trend yet, filled in by
# `warm_up` (a frame like the prices, NaN where it leaves a bar empty).
WITH_WARM_UP = demo_session.STRATEGY + '''

def _filled(prices, lookback, warm_up):
    # A small position in the warm-up, so that the trend decides the grade.
    trend = np.sign(prices.pct_change(lookback, fill_method=None))
    return trend.fillna(0.05 * warm_up) / len(prices.columns)


def _peeking(prices, lookback, bars):
    # A small bet on the move the weights of the first `bars` bars are traded
    # into: the close after the next one, which the bar cannot know.
    weights = strategy(prices, lookback)
    closes = prices.to_numpy()
    ahead = np.full(closes.shape, np.nan)
    for i in range(min(bars, len(closes) - 2)):
        ahead[i] = np.sign(closes[i + 2] - closes[i + 1])
    return weights.where(np.isnan(ahead), weights.fillna(0.0) + 0.05 * ahead / len(prices.columns))


def peek_400(prices, lookback=60):
    return _peeking(prices, lookback, 400)


def peek_160(prices, lookback=60):
    return _peeking(prices, lookback, 160)


def bfill_mean(prices, lookback=60):
    return _filled(prices, lookback, np.sign(prices - prices.rolling(100).mean().bfill()))


def honest_mean(prices, lookback=60):
    return _filled(prices, lookback, np.sign(prices - prices.rolling(100).mean()))


def first_zscore(prices, lookback=60):
    head = prices.iloc[:100]
    return _filled(prices, lookback, ((prices - head.mean()) / head.std()).clip(-1, 1))


def honest_zscore(prices, lookback=60):
    window = prices.rolling(100)
    return _filled(prices, lookback, ((prices - window.mean()) / window.std()).clip(-1, 1))


def first_maximum(prices, lookback=60):
    return _filled(prices, lookback, prices / prices.iloc[:110].max())


def honest_maximum(prices, lookback=60):
    return _filled(prices, lookback, (prices / prices.rolling(110).max()).fillna(0.0))
'''

GRID = {"lookback": [20, 60, 120]}
FUTURE_CHANGE = "Look-ahead (future-change)"


def backtest(entry):
    return ["lab_backtest", {"file": "strategy.py", "entry": entry, "data_path": "prices.csv", "grid": GRID,
                             "validate": True}]


def validation_of(reply):
    return reply["result"]["validation"] if "validation" in reply["result"] else reply["result"]


class Project:
    """A project of the demo's data and a strategy file (the strategies
    above unless told), with a tool server in a fresh home."""

    def __init__(self, strategy=WITH_WARM_UP):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
        for name, text in (("prices.csv", demo_session.sample_prices()), ("strategy.py", strategy)):
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        self.session = McpSession(engine="real", cwd=self.root)

    def calls(self, *calls, home=None):
        session = self.session if home is None else McpSession(engine="real", cwd=self.root, home=home)
        try:
            out = session.sdk("tools", calls=[["lab_open_project", {"path": self.root, "data_path": "prices.csv"}],
                                              *calls])
        finally:
            if home is not None:
                session.close()
        return [structured(c) for c in out["calls"][1:]]

    def close(self):
        self.session.close()
        shutil.rmtree(self.root, ignore_errors=True)


class CaughtLookAheadTest(unittest.TestCase):
    """Reading the next close for the first 400 of 1,000 bars."""

    @classmethod
    def setUpClass(cls):
        cls.project = Project()
        [cls.first] = cls.project.calls(backtest("peek_400"))

    @classmethod
    def tearDownClass(cls):
        cls.project.close()

    def check_caught(self, reply):
        self.assertIs(reply["ok"], True, reply)
        validation = validation_of(reply)
        verdict = validation["verdict"]
        self.assertEqual((verdict["label"], verdict["failed"]), ("Not robust", [FUTURE_CHANGE]), verdict)
        self.assertEqual(verdict["fails"], 1, verdict)
        [row] = [c for c in validation["checks"] if c["name"] == FUTURE_CHANGE]
        self.assertEqual(row["verdict"], "fail")
        self.assertIn("past positions change when data is added", row["reason"])
        self.assertTrue(validation["text"].startswith("Not robust \u00b7 1 of "), validation["text"])
        self.assertEqual(reply["next"]["step"], "stop")
        self.assertIn(FUTURE_CHANGE + " fails. A look-ahead check caught this strategy", reply["next"]["why"])
        self.assertNotIn("too short", reply["next"]["why"])
        return validation

    @needs()
    def test_the_failed_check_makes_the_run_not_robust(self):
        validation = self.check_caught(self.first)
        with open(validation["card"]["path"], encoding="utf-8") as f:
            page = f.read()
        self.assertIn('"name":"%s"' % FUTURE_CHANGE, page)
        self.assertIn('"label":"Not robust"', page)

    @needs()
    def test_a_second_engine_and_deleted_answers_keep_it_not_robust(self):
        run_id = self.check_caught(self.first)["verdict"]["run_id"]
        home = self.project.session.home
        [again] = self.project.calls(["lab_validate", {"run": run_id}], home=home)
        self.check_caught(again)
        base = os.path.join(home, ".config", "quorvel")
        for name in ("check-cut-v2.key", "check-answers.v1"):
            os.remove(os.path.join(base, name))
        [after] = self.project.calls(["lab_validate", {"run": run_id}], home=home)
        self.check_caught(after)


class EarlyLookAheadTest(unittest.TestCase):
    """Look-aheads confined to the first tenth or so of the history, each in a
    home (so under a cut key) of its own, and their honest twins."""

    CAUGHT = ["peek_160", "bfill_mean", "first_zscore", "first_maximum"]
    HONEST = ["strategy", "honest_mean", "honest_zscore", "honest_maximum"]

    @needs()
    def test_each_is_caught_and_each_twin_stays_robust(self):
        for entry in self.CAUGHT + self.HONEST:
            with self.subTest(entry=entry):
                project = Project()
                try:
                    [reply] = project.calls(backtest(entry))
                finally:
                    project.close()
                self.assertIs(reply["ok"], True, reply)
                verdict = validation_of(reply)["verdict"]
                if entry in self.CAUGHT:
                    self.assertEqual((verdict["label"], verdict["failed"]), ("Not robust", [FUTURE_CHANGE]), verdict)
                else:
                    self.assertEqual((verdict["label"], verdict["failed"]), ("Robust", []), verdict)


class KeyedSession(CheckSession):
    """An engine of its own on a home another one made, its project opened."""

    def __init__(self, home):
        self.eng = EngineProcess(home=home).start()
        self.next_id = 0
        self.root = os.path.join(home, "proj")
        opened = self.call("project.open", {"path": self.root}, trust={"caller": "user"})
        assert opened.get("path") == self.root, opened


class TwentyKeysTest(unittest.TestCase):
    """The same recorded runs checked under 20 cut keys: each key a new pair
    of key and saved answers files, each checked by an engine of its own (the
    check memo is the process's). Every early look-ahead fails future-change
    under every key; every twin passes every row under every key."""

    @needs()
    def test_every_key_catches_the_early_look_aheads_and_passes_their_twins(self):
        home = os.path.realpath(tempfile.mkdtemp(prefix="qv-keys-"))
        try:
            os.mkdir(os.path.join(home, "proj"))
            entries = EarlyLookAheadTest.CAUGHT + EarlyLookAheadTest.HONEST
            with KeyedSession(home) as s:
                s.put("prices.csv", demo_session.sample_prices())
                s.put("strategy.py", WITH_WARM_UP)
                runs = {entry: s.record("strategy.py", "prices.csv", entry=entry) for entry in entries}
            base = os.path.join(home, ".config", "quorvel")
            keys = set()
            for key in range(20):
                for name in ("check-cut-v2.key", "check-answers.v1"):
                    if os.path.exists(os.path.join(base, name)):
                        os.remove(os.path.join(base, name))
                with KeyedSession(home) as s:
                    # Four at a time: the engine runs as many checks at once.
                    replies = s.verdicts([runs[e] for e in entries[:4]]) + s.verdicts([runs[e] for e in entries[4:]])
                with open(os.path.join(base, "check-cut-v2.key"), "rb") as f:
                    keys.add(f.read())
                for entry, (reply, _) in zip(entries, replies):
                    self.assertIn("rows", reply, (key, entry))
                    rows = {r["name"]: r["status"] for r in reply["rows"]}
                    want = "fail" if entry in EarlyLookAheadTest.CAUGHT else "pass"
                    self.assertEqual(rows["future-change"], want, (key, entry, reply))
                    if want == "pass":
                        self.assertEqual(set(rows.values()), {"pass"}, (key, entry, reply))
            self.assertEqual(len(keys), 20)
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
