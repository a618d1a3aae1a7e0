"""backtest.run over JSON-RPC against the real engine: the refusals of its
params, grids, costs and data before anything runs, then real runs in the
engine sandbox: one set end to end, a grid that fails in its middle, a grid
whose runs the journal and the trial ledger count once each, and the
refusal where the sandbox cannot start."""

import glob
import hashlib
import json
import os
import time
import unittest

from qvtest.engine import EngineProcess
from qvtest.fence import needs, without_landlock
from qvtest.project_session import ProjectSession

SORTED = "date,close\n" + "".join("2024-01-%02d,%s\n" % (d, 100 + d) for d in range(1, 21))
BACKWARDS = "date,close\n" + "".join("2024-01-%02d,%s\n" % (d, 100 + d) for d in (1, 2, 3, 5, 4, 6, 7, 8, 9, 10))

ZERO = "def strategy(df, k=0):\n    return df[['close']] * 0.0\n"
BOOM = ("def strategy(df, k=0):\n"
        "    if k == 2:\n"
        "        raise ValueError('boom')\n"
        "    return df[['close']] * 0.0\n")

REPLY_HEAD = ["file", "data_path", "data_fingerprint", "code_sha256", "costs", "trials_counted", "data_quality",
              "note", "stopped"]
RUN_MEMBERS = ["run_id", "run_no", "trial_no", "this_call_added", "duplicate_of", "trials_counted", "params",
               "metrics", "stats", "warnings", "periods_per_year", "n_obs", "fill", "ledger", "ledger_gap"]
ZERO_STATS = {"total_return": 0.0, "cagr": 0.0, "volatility": 0.0, "sharpe": None, "sortino": None,
              "max_drawdown": 0.0, "calmar": None, "hit_rate": None, "avg_trade": None, "n_closed_trades": 0,
              "ruined": False}


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def invalid(message):
    return {"code": -32602, "message": message, "data": {"kind": "invalid_params"}}


class Session(ProjectSession):
    """A project whose backtest.run requests carry the trust a launcher sets."""

    def trust(self, **extra):
        t = {"caller": "user", "root": self.root, "expected_sha256": None, "module_sha256": None,
             "runtime_outside_project": False}
        t.update(extra)
        return t

    def backtest(self, params, **trust):
        return self.backtest_with_progress(params, **trust)[0]

    def backtest_with_progress(self, params, **trust):
        """(the answer, every $/progress of it as (message, fraction, done,
        total)), read off the wire in order."""
        self.next_id += 1
        self.eng.request("backtest.run", id=self.next_id, params=params, trust=self.trust(**trust))
        progress = []
        while True:
            msg = self.eng.recv(timeout=120)
            if msg.get("method") == "$/progress":
                p = msg["params"]
                progress.append((p["message"], p["fraction"], p.get("done"), p.get("total")))
                continue
            assert msg["id"] == self.next_id, msg
            return msg.get("result", msg.get("error")), progress

    def stderr_holds(self, text, wait=10):
        """Whether the engine's stderr shows text within `wait` seconds (it is read on its own thread)."""
        deadline = time.monotonic() + wait
        while text not in self.eng.stderr_text():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def ledger_lines(self):
        lines = []
        for path in glob.glob(os.path.join(self.eng.home, ".config", "quorvel", "ledger", "*.jsonl")):
            with open(path) as f:
                lines += [json.loads(line) for line in f if line.strip()]
        return lines

    def ledger_trials(self):
        return [line for line in self.ledger_lines() if line.get("kind") == "trial"]


def base(**extra):
    p = {"file": "zero.py", "entry": "strategy", "data_path": "spy.csv", "no_ask": False}
    p.update(extra)
    return p


class RefusalsTest(unittest.TestCase):
    """Refusals that come before any file is read or run."""

    @classmethod
    def setUpClass(cls):
        cls.s = Session()
        cls.s.put("zero.py", ZERO)
        cls.s.put("spy.csv", SORTED)
        cls.s.put("back.csv", BACKWARDS)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_params_reader(self):
        cases = [
            ([], invalid("params must be an object")),
            (None, invalid("bad params: missing field `file`")),
            ({"file": "a.py", "entry": "f"}, invalid("bad params: missing field `data_path`")),
            (base(extra=1), invalid("bad params: unknown field `extra`, expected one of `file`, `entry`, "
                                    "`data_path`, `params`, `grid`, `costs`, `note`, `idea`, `market`, `no_ask`")),
            (base(costs={"fee": 1}), invalid("bad params: unknown field `fee`, expected one of `commission_bps`, "
                                             "`slippage_bps`, `borrow_bps`")),
            (base(costs={"commission_bps": "5"}),
             invalid('bad params: invalid type: string "5", expected f64')),
            (base(costs=[1, 2, 3, 4]), invalid("bad params: invalid length 4, expected fewer elements in array")),
            (base(market="Stocks"), invalid("bad params: unknown variant `Stocks`, expected one of `stocks`, "
                                            "`crypto`, `fx`, `futures`, `other`")),
            (base(file=5), invalid("bad params: invalid type: integer `5`, expected a string")),
            (base(no_ask="no"), invalid('bad params: invalid type: string "no", expected a boolean')),
        ]
        for params, want in cases:
            with self.subTest(params=params):
                self.assertEqual(self.s.backtest(params), want)

    def test_checks_of_the_values(self):
        cases = [
            (base(costs={"commission_bps": 10000.5}), "costs.commission_bps must be 0..=10000"),
            (base(costs={"slippage_bps": -1}), "costs.slippage_bps must be 0..=10000"),
            (base(costs=[1, 2, -3]), "costs.borrow_bps must be 0..=10000"),
            (base(costs={"borrow_bps": -1, "slippage_bps": 20000}), "costs.slippage_bps must be 0..=10000"),
            (base(note="é" * 2001), "note must be at most 2000 characters"),
            (base(file="zero.txt"), "file must be a .py file"),
            (base(file=".py"), "file must be a .py file"),
            (base(file="py"), "file must be a .py file"),
            (base(data_path="spy.txt"), "spy.txt: data must be a .csv or .parquet file"),
            (base(params={"a": 1}, grid={"a": [1]}), "give params or grid, not both"),
            (base(grid={}), "grid needs 1..=64 parameters"),
            (base(grid={"a": 1}), "grid.a must be a list of values"),
            (base(grid={"a": []}), "grid.a is empty"),
            (base(grid={"a": list(range(10)), "b": list(range(20)), "c": [[[[[[[[[[1]]]]]]]]], 2]}),
             "grid has more than 200 parameter sets"),
            (base(grid={"a": list(range(201))}), "grid has more than 200 parameter sets"),
            (base(grid={"a": [[[[[[[[[1]]]]]]]]]}), 'parameter "a" nests too deep'),
            (base(params={"_lab_fill": 1}), 'parameter names starting "_lab" are Quorvel\'s own: "_lab_fill"'),
            (base(params={"_LABx": 1}), 'parameter names starting "_lab" are Quorvel\'s own: "_LABx"'),
            (base(grid={"_label": [1]}), 'parameter names starting "_lab" are Quorvel\'s own: "_label"'),
            (base(params={"1x": 1}), 'parameter names must be Python identifiers: "1x"'),
            (base(params={"x-y": 1}), 'parameter names must be Python identifiers: "x-y"'),
            (base(params={"a" * 65: 1}), 'parameter names must be Python identifiers: "%s"' % ("a" * 65)),
            (base(params={"k%d" % i: i for i in range(65)}), "at most 64 parameters"),
            (base(params={"big": "x" * 70000}), "params are too large"),
        ]
        for params, message in cases:
            with self.subTest(message=message):
                got = self.s.backtest(params)
                self.assertEqual((got["code"], got["message"], got["data"]["kind"]),
                                 (-32602, message, "invalid_params"))

    def test_module_pins_are_checked(self):
        good = "a" * 64
        for pins in ({"": good}, {"a.py": good.upper()}, {"p%d.py" % i: good for i in range(4001)}):
            with self.subTest(n=len(pins)):
                self.assertEqual(self.s.backtest(base(), module_sha256=pins),
                                 invalid("module_sha256: at most 4000 paths, each to lowercase sha256 hex"))

    def test_data_whose_times_go_backwards_is_refused_and_nothing_is_written(self):
        got = self.s.backtest(base(data_path="back.csv"))
        self.assertEqual((got["code"], got["message"]),
                         (-32031, "back.csv has data problems that block a run: fix them first"))
        self.assertEqual(list(got["data"]), ["kind", "path", "findings"])
        self.assertEqual((got["data"]["kind"], got["data"]["path"]), ("data_quality", "back.csv"))
        self.assertIn("non_monotonic", [f["code"] for f in got["data"]["findings"]])
        self.assertFalse(os.path.exists(self.s.path(".quorvel/journal/journal.jsonl")))
        self.assertFalse(os.path.exists(self.s.path(".quorvel/data-hints.json")))

    def test_a_file_changed_after_approval(self):
        cases = [("0" * 64, True), (sha(ZERO).upper(), False)]
        for expected, refused in cases:
            with self.subTest(expected=expected):
                got = self.s.backtest(base(no_ask=True), expected_sha256=expected)
                if refused:
                    self.assertEqual(got, {"code": -32015, "message": "zero.py changed after it was approved",
                                           "data": {"kind": "source_changed", "path": "zero.py"}})
                else:  # past the hash check, up to the sandbox refusal of an unreviewed run
                    self.assertEqual((got["code"], got["data"]["kind"]), (-32010, "engine_sandbox_unavailable"))

    def test_a_run_without_review_is_refused_after_every_check(self):
        message = ("the engine sandbox cannot start on this machine, so the run was refused "
                   "(not enabled on this OS in this release)")
        for extra in ({"no_ask": True}, {"no_ask": None}):
            with self.subTest(extra=extra):
                self.assertEqual(self.s.backtest(dict(base(), **extra)), {
                    "code": -32010, "message": message,
                    "data": {"kind": "engine_sandbox_unavailable", "message": message}})

    def test_an_idea_is_not_found_without_a_vault(self):
        got = self.s.backtest(base(idea="not-even-hex"))
        self.assertEqual(got, {"code": -32070, "message": "there is no idea with that id in this project",
                               "data": {"kind": "idea_not_found"}})


class RunsTest(unittest.TestCase):
    """Real runs, each in the engine sandbox."""

    def setUp(self):
        self.s = Session()
        self.s.put("zero.py", ZERO)
        self.s.put("boom.py", BOOM)
        self.s.put("spy.csv", SORTED)

    def tearDown(self):
        self.s.close()

    @needs()
    def test_one_set_end_to_end(self):
        got = self.s.backtest(base(params={"k": 3}))
        self.assertEqual(list(got), REPLY_HEAD + RUN_MEMBERS[:5] + RUN_MEMBERS[6:], got)
        self.assertEqual(got["file"], "zero.py")
        self.assertEqual(got["data_fingerprint"], "sha256:" + sha(SORTED))
        self.assertEqual(got["code_sha256"], sha(ZERO))
        self.assertEqual(got["costs"], {"commission_bps": 5.0, "slippage_bps": 5.0, "borrow_bps": 0.0})
        self.assertEqual((got["note"], got["stopped"], got["data_quality"]), (None, None, {"warnings": []}))
        self.assertEqual(got["stats"], ZERO_STATS)
        self.assertEqual(got["params"], {"k": 3})
        self.assertEqual((got["fill"], got["ledger"], got["ledger_gap"]), ("close", "recorded", 0))
        self.assertEqual((got["run_no"], got["trial_no"], got["this_call_added"], got["trials_counted"]), (1, 1, 1, 1))
        self.assertEqual(got["n_obs"], 20)
        self.assertTrue(self.s.stderr_holds("quorvel-engine: grid_call mode=cold rows=1 warm_rows=0 cold_rows=0 "
                                            "fallbacks=0 reason=not_held wall_s="), self.s.eng.stderr_text())
        with open(self.s.path(".quorvel/data-hints.json")) as f:
            self.assertEqual(json.load(f), {"v": 1, "hints": [{"fingerprint": "sha256:" + sha(SORTED),
                                                               "path": "spy.csv"}]})
        [entry] = self.s.call("journal.list")["runs"]
        self.assertEqual(entry["run_id"], got["run_id"])
        recorded = self.s.call("journal.returns", {"run_id": got["run_id"]})
        self.assertEqual(recorded["values"], [0.0] * 20)

    @needs()
    def test_a_grid_that_fails_in_its_middle(self):
        got, progress = self.s.backtest_with_progress(base(file="boom.py", grid={"k": [1, 2, 3]}))
        self.assertEqual(got["stopped"], "error")
        first, failed = got["runs"]
        self.assertEqual(first["params"], {"k": 1})
        self.assertIn("run_id", first)
        self.assertEqual(list(failed), ["params", "error"])
        self.assertEqual(failed["params"], {"k": 2})
        self.assertEqual(list(failed["error"]), ["code", "message", "data"])
        self.assertEqual((failed["error"]["code"], failed["error"]["data"]["kind"]), (-32011, "user_exception"))
        self.assertIn("boom", failed["error"]["message"])
        self.assertEqual(got["trials_counted"], 1)
        sets = [m for m, *_ in progress if m.startswith("parameter set")]
        self.assertEqual(sets, ["parameter set 1 of 3", "parameter set 2 of 3"])
        self.assertEqual(len(self.s.call("journal.list")["runs"]), 1)

    @needs()
    def test_a_grid_fails_whole_when_its_first_set_fails(self):
        got = self.s.backtest(base(file="boom.py", grid={"k": [2, 1]}))
        self.assertEqual((got["code"], got["data"]["kind"]), (-32011, "user_exception"))
        self.assertFalse(os.path.exists(self.s.path(".quorvel/data-hints.json")))
        self.assertTrue(self.s.stderr_holds("grid_call mode=cold rows=2 "), self.s.eng.stderr_text())

    @needs()
    def test_a_single_set_counts_against_a_total_of_one(self):
        _, progress = self.s.backtest_with_progress(base())
        self.assertEqual([p for p in progress if p[1] is not None], [("parameter set 1 of 1", 0.0, 0, 1)])
        self.assertEqual(progress[0][0], "parameter set 1 of 1")  # before the worker's stage texts

    @needs()
    def test_a_grid_is_journaled_and_counted_once(self):
        params = base(grid={"k": [1, 3, 4]}, costs=[1], note="a grid", market="stocks")
        got, progress = self.s.backtest_with_progress(params)
        self.assertIsNone(got["stopped"])
        self.assertEqual(got["costs"], {"commission_bps": 1.0, "slippage_bps": 5.0, "borrow_bps": 0.0})
        self.assertEqual(got["note"], "a grid")
        self.assertEqual([r["params"] for r in got["runs"]], [{"k": 1}, {"k": 3}, {"k": 4}])
        self.assertEqual(got["trials_counted"], 3)
        # the set notices count the sets done out of all of them
        with_fraction = [p for p in progress if p[1] is not None]
        self.assertEqual(with_fraction, [("parameter set 1 of 3", 0.0, 0, 3), ("parameter set 2 of 3", 1 / 3, 1, 3),
                                         ("parameter set 3 of 3", 2 / 3, 2, 3)])
        # the worker's stage texts come between the set notices, without a fraction
        stages = [m for m, f, done, _ in progress if f is None and done is None]
        self.assertEqual(stages, ["starting Python worker", "running user code", "reading weights"] * 3)
        self.assertEqual(progress[1][0], "starting Python worker")

        listed = self.s.call("journal.list")["runs"]
        self.assertEqual(sorted(r["run_id"] for r in listed), sorted(r["run_id"] for r in got["runs"]))
        self.assertTrue(self.s.call("journal.summary")["integrity"]["ok"])
        trials = self.s.ledger_trials()
        self.assertEqual(len(trials), 3)
        self.assertEqual(len({t["trial_key"] for t in trials}), 3)
        self.assertTrue(all(t["sandboxed"] and t["by"] == "lab" for t in trials), trials)
        [opened] = [line for line in self.s.ledger_lines() if line.get("kind") == "open"]
        self.assertEqual(opened["market"], "stocks")

        again = self.s.backtest(params)
        self.assertEqual([r["this_call_added"] for r in again["runs"]], [0, 0, 0])
        self.assertEqual([r["duplicate_of"] for r in again["runs"]], [r["run_id"] for r in got["runs"]])
        self.assertEqual(again["trials_counted"], 3)
        self.assertEqual(len(self.s.ledger_trials()), 3)
        self.assertEqual(len(self.s.call("journal.list")["runs"]), 6)
        self.assertTrue(self.s.call("journal.summary")["integrity"]["ok"])

    @needs()
    def test_a_ledger_that_cannot_be_written_leaves_the_run_recorded(self):
        ledger = os.path.join(self.s.eng.home, ".config", "quorvel", "ledger")
        os.makedirs(os.path.dirname(ledger), exist_ok=True)
        with open(ledger, "w") as f:  # a file where the ledger folder should be
            f.write("not a folder")
        got = self.s.backtest(base(grid={"k": [1, 3]}))
        self.assertIsNone(got["stopped"])
        self.assertEqual([r["ledger"] for r in got["runs"]], ["not recorded", "not recorded"])
        self.assertEqual([r["ledger_gap"] for r in got["runs"]], [1, 2])
        self.assertEqual(len(self.s.call("journal.list")["runs"]), 2)
        self.assertTrue(self.s.stderr_holds("quorvel-engine: ledger: trial not recorded: "), self.s.eng.stderr_text())
        gaps = glob.glob(os.path.join(self.s.eng.home, ".config", "quorvel", "ledger-gaps", "*.gap"))
        self.assertEqual(len(gaps), 1)
        with open(gaps[0]) as f:
            self.assertEqual(f.read(), "2\n")
        self.assertTrue(os.path.exists(self.s.path(".quorvel/data-hints.json")))

    @needs()
    def test_recorded_params_carry_the_lab_keys(self):
        got = self.s.backtest(base(params={"k": 3}))
        with open(self.s.path(".quorvel/journal/journal.jsonl")) as f:
            line = [json.loads(x) for x in f if '"run_id"' in x][-1]
        entry = line.get("entry", line)
        self.assertEqual(list(entry["params"]), ["k", "_lab_commission_bps", "_lab_slippage_bps", "_lab_borrow_bps",
                                                 "_lab_entry", "_lab_fill"], line)
        self.assertEqual(entry["params"]["_lab_entry"], "strategy")
        self.assertEqual(got["run_id"], entry["run_id"])


class NoSandboxTest(unittest.TestCase):
    def test_a_reviewed_run_is_refused_where_the_sandbox_cannot_start(self):
        eng = EngineProcess(hide_bwrap=True, preexec=without_landlock).start()
        try:
            root = os.path.realpath(os.path.join(eng.home, "proj"))
            os.mkdir(root)
            for name, text in (("zero.py", ZERO), ("spy.csv", SORTED)):
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            eng.request("project.open", id=1, params={"path": root}, caller="user")
            self.assertEqual(eng.recv(timeout=60)["result"]["path"], root)
            eng.request("backtest.run", id=2, params=base(),
                        trust={"caller": "user", "root": root, "expected_sha256": None, "module_sha256": None,
                               "runtime_outside_project": False})
            got = eng.recv(timeout=120)["error"]
            self.assertEqual((got["code"], got["data"]["kind"]), (-32010, "engine_sandbox_unavailable"))
            self.assertTrue(got["message"].startswith("the engine sandbox cannot start on this machine"))
            self.assertFalse(os.path.exists(os.path.join(root, ".quorvel", "journal", "journal.jsonl")))
        finally:
            eng.close()


if __name__ == "__main__":
    unittest.main()
