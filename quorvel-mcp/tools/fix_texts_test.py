"""What a refused or fruitless call tells the agent, through quorvel-mcp with
the official MCP client: each reply names the argument or file it concerns,
and its fix and next hint lead to a call that works. One session against the
real engine makes the replies as a newcomer meets them; a stand-in engine
gives the one a real run needs ten minutes for (a set that timed out)."""
import os
import shutil
import tempfile
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

from confirm_road_test import REASON, daily_csv
from tools_road_test import stand_in_project, symbols

STEADY = "def strategy(df):\n    return df[['close']] * 0.0 + 0.5\n"
EMPTY_WEIGHTS = "def strategy(df):\n    return df[['close']] * float('nan')\n"
# Three symbols whose every bar time but the first comes twice: one blocking
# finding a symbol.
TWICE = "date,A,B,C\n" + "".join("2024-01-%02d,%d,%d,%d\n" % (d, 10 + d, 20 + d, 30 + d)
                                 for d in [1] + [d for d in range(2, 10) for _ in range(2)])

# Broken strategies as newcomers write them; Sentinel must place each error
# where CPython's compile() does.
BROKEN = {
    "colon": "def strategy(df)\n    return df\n",
    "unclosed": "def strategy(df):\n    return (df\n",
    "string": "def strategy(df):\n    return 'abc\n",
    "indent": "def strategy(df):\nreturn df\n",
    "unexpected_indent": "x = 1\n    y = 2\n",
    "equals": "x = = 1\n",
    "print": "print 'hi'\n",
    "unicode": "def strategy(df):\n    return df[\u2018close\u2019]\n",
    "wide": "s = '\u00e9' ; x = = 2\n",
    "late": "import numpy as np\n\n\ndef strategy(df, n=5):\n    w = df.rolling(n).mean(\n    return w\n",
}
# Weights without the data's bar times: one row short, or a bar time missing.
FEWER_ROWS = "def strategy(df):\n    return (df[['close']] * 0.0 + 0.5).reset_index(drop=True).iloc[:-1]\n"
NAT_TIME = ("import pandas as pd\n\n\ndef strategy(df):\n    w = df[['close']] * 0.0 + 0.5\n"
            "    w.index = pd.DatetimeIndex([pd.NaT] + list(w.index[1:]))\n    return w\n")
# Weights whose bar times carry a zone no time zone database holds.
UNKNOWN_ZONE = ("import pyarrow as pa\n\n\ndef strategy(df):\n"
                "    times = pa.array(df.index.asi8, pa.timestamp('ns', tz='Mars/Olympus'))\n"
                "    return pa.table({'date': times, 'close': [0.5] * len(df)})\n")
RETURNS_NONE = "def strategy(df):\n    return None\n"
RETURNS_LIST = "def strategy(df):\n    return [0.5] * len(df)\n"

BACKTEST = {"file": "steady.py", "entry": "strategy", "data_path": "prices.csv"}
CALLS = [
    ("open", "lab_open_project", {"path": None}),
    ("check_missing", "lab_check_data", {"data_path": "missing.csv"}),
    ("backtest_missing_data", "lab_backtest", dict(BACKTEST, data_path="missing.csv")),
    ("backtest_missing_file", "lab_backtest", dict(BACKTEST, file="missing.py")),
    ("register_missing", "lab_register_idea", {"data_path": "missing.csv", "title": "Drift", "reason": REASON}),
    ("no_entry", "lab_backtest", {"file": "steady.py", "data_path": "prices.csv"}),
    ("entry_number", "lab_backtest", dict(BACKTEST, entry=5)),
    ("costs_text", "lab_backtest", dict(BACKTEST, costs={"commission_bps": "5"})),
    ("check_wide_header", "lab_check_data", {"data_path": "wide_header.csv"}),
    ("check_no_prices", "lab_check_data", {"data_path": "no_prices.csv"}),
    ("check_twice", "lab_check_data", {"data_path": "twice.csv"}),
    ("backtest_twice", "lab_backtest", dict(BACKTEST, data_path="twice.csv")),
    ("empty_weights", "lab_backtest", dict(BACKTEST, file="empty.py")),
    ("empty_weights_validated", "lab_backtest", dict(BACKTEST, file="empty.py", validate=True)),
    ("check_link", "lab_check_data", {"data_path": "linked.csv"}),
    ("register_link", "lab_register_idea", {"data_path": "linked.csv", "title": "Drift", "reason": REASON}),
    ("backtest_colon", "lab_backtest", dict(BACKTEST, file="broken_colon.py")),
    ("scan_data_file", "lab_scan", {"file": "twice.csv"}),
    ("returns_none", "lab_backtest", dict(BACKTEST, file="none.py")),
    ("returns_list", "lab_backtest", dict(BACKTEST, file="list.py")),
    ("grid_201", "lab_backtest", dict(BACKTEST, grid={"k": list(range(201))})),
    ("grid_empty", "lab_backtest", dict(BACKTEST, grid={"k": []})),
    ("cost_negative", "lab_backtest", dict(BACKTEST, costs={"commission_bps": -1})),
    ("data_text", "lab_backtest", dict(BACKTEST, data_path="notes.txt")),
    ("data_folder", "lab_backtest", dict(BACKTEST, data_path="sub")),
    ("code_csv", "lab_backtest", dict(BACKTEST, file="prices.csv")),
    ("fewer_rows", "lab_backtest", dict(BACKTEST, file="fewer_rows.py")),
    ("nat_time", "lab_backtest", dict(BACKTEST, file="nat_time.py")),
    ("unknown_zone", "lab_backtest", dict(BACKTEST, file="unknown_zone.py")),
    # The fix of both: weights on the data's own bar times.
    ("bar_times_mended", "lab_backtest", BACKTEST),
] + [("scan_" + name, "lab_scan", {"file": "broken_%s.py" % name}) for name in BROKEN]

LINK_MESSAGE = ("The file is a link, so Quorvel refused to read it: it reads project files only as they lie in the "
                "project, never through a link.")


class FixTextsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
        cls.outside = os.path.realpath(tempfile.mkdtemp(prefix="qv-outside-"))
        files = {"prices.csv": daily_csv(120, seed=4), "steady.py": STEADY, "empty.py": EMPTY_WEIGHTS,
                 "wide_header.csv": "date,AAA,BBB\n", "no_prices.csv": "date,name\n2024-01-02,x\n", "twice.csv": TWICE,
                 "none.py": RETURNS_NONE, "list.py": RETURNS_LIST, "fewer_rows.py": FEWER_ROWS,
                 "nat_time.py": NAT_TIME, "unknown_zone.py": UNKNOWN_ZONE}
        files.update({"broken_%s.py" % name: text for name, text in BROKEN.items()})
        files["notes.txt"] = "not prices\n"
        os.mkdir(os.path.join(cls.root, "sub"))
        for name, text in files.items():
            with open(os.path.join(cls.root, name), "w") as f:
                f.write(text)
        with open(os.path.join(cls.outside, "kept.csv"), "w") as f:
            f.write(files["prices.csv"])
        os.symlink(os.path.join(cls.outside, "kept.csv"), os.path.join(cls.root, "linked.csv"))
        cls.session = McpSession(engine="real", cwd=cls.root, env={"QUORVEL_MCP_PINNED_ROOT": cls.root})
        calls = [[tool, {k: (cls.root if v is None else v) for k, v in args.items()}] for _, tool, args in CALLS]
        out = cls.session.sdk("tools", calls=calls)
        cls.r = {name: structured(raw) for (name, _, _), raw in zip(CALLS, out["calls"])}

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        shutil.rmtree(cls.outside, ignore_errors=True)

    def error_of(self, name):
        reply = self.r[name]
        self.assertIs(reply["ok"], False, reply)
        return reply["error"]

    def test_a_missing_file_names_the_argument_that_named_it(self):
        cases = [
            ("check_missing", "data_path", "missing.csv"),
            ("backtest_missing_data", "data_path", "missing.csv"),
            ("backtest_missing_file", "file", "missing.py"),
            ("register_missing", "data_path", "missing.csv"),
        ]
        for name, argument, path in cases:
            with self.subTest(name):
                error = self.error_of(name)
                self.assertEqual(error["kind"], "not_found")
                self.assertEqual(error["message"], "No file of the project has the path that %s names." % argument)
                self.assertTrue(error["fix"].startswith("Pass as %s the path of " % argument), error["fix"])
                self.assertNotIn("inside the project", error["fix"])
                self.assertEqual(error["untrusted_text"], "file not found: " + path)

    def test_a_missing_or_mistyped_argument_is_named_with_what_it_must_be(self):
        cases = [
            ("no_entry", "The argument entry is missing; the tool needs it.", "Add entry to the arguments: a string.",
             "missing field `entry`"),
            ("entry_number", "The argument entry is a number; it must be a string.", "Send entry as a string.",
             "`entry`: invalid type: integer `5`, expected a string"),
            ("costs_text", "The argument costs.commission_bps is a string; it must be a number.",
             "Send costs.commission_bps as a number.",
             "`costs.commission_bps`: invalid type: string \"5\", expected f64"),
        ]
        for name, message, fix, reader in cases:
            with self.subTest(name):
                error = self.error_of(name)
                self.assertEqual((error["kind"], error["message"], error["fix"], error["untrusted_text"]),
                                 ("invalid_params", message, fix, reader))
                self.assertEqual(self.r[name]["next"]["step"], "fix_arguments")

    def test_a_wide_header_alone_is_a_file_without_rows(self):
        reply = self.r["check_wide_header"]
        self.assertIs(reply["ok"], True, reply)
        self.assertEqual([s["untrusted_text"] for s in reply["result"]["symbols"]], ["AAA", "BBB"])
        [finding] = reply["result"]["quality"]["findings"]
        self.assertEqual((finding["code"], finding["severity"]), ("no_rows", "blocking"))
        self.assertEqual(reply["next"]["step"], "fix_data")
        self.assertTrue(reply["next"]["why"].startswith("1 blocking data finding(s)"))

    def test_a_file_that_does_not_load_says_so_and_names_the_file(self):
        error = self.error_of("check_no_prices")
        self.assertEqual((error["kind"], error["message"]),
                         ("data_invalid", "Quorvel cannot load the data file as price data."))
        self.assertTrue(error["fix"].startswith("Mend what untrusted_text names in the file that data_path names"))
        self.assertEqual(error["untrusted_text"], "no_prices.csv: Wide layout found no numeric price columns")
        self.assertEqual(self.r["check_no_prices"]["next"]["step"], "fix_data")
        self.assertTrue(self.r["check_no_prices"]["next"]["why"].startswith("The data file did not load"))

    def test_the_data_hint_counts_the_findings_the_reply_lists(self):
        checked = self.r["check_twice"]
        blocking = [f for f in checked["result"]["quality"]["findings"] if f["severity"] == "blocking"]
        self.assertEqual(len(blocking), 3)
        self.assertEqual(checked["result"]["quality"]["blocking"], 3)
        refused = self.r["backtest_twice"]
        self.assertEqual(self.error_of("backtest_twice")["message"], "The data has 3 blocking finding(s).")
        for reply in (checked, refused):
            self.assertEqual(reply["next"]["step"], "fix_data")
            self.assertTrue(reply["next"]["why"].startswith("3 blocking data finding(s)"), reply["next"])

    @needs()
    def test_a_run_that_never_held_a_position_is_not_sent_to_validation(self):
        plain = self.r["empty_weights"]
        self.assertIs(plain["ok"], True, plain)
        self.assertIn("Every weight cell is empty (NaN)", plain["result"]["runs"][0]["untrusted_text"])
        validated = self.r["empty_weights_validated"]
        error = validated["result"]["validation"]["error"]
        self.assertEqual((error["kind"], error["message"]), ("validate_error", "Quorvel could not grade this run."))
        for reply in (plain, validated):
            self.assertEqual((reply["next"]["step"], reply["next"]["tool"]), ("fix_code", "lab_backtest"))
            self.assertIn("cannot grade it", reply["next"]["why"])

    def test_a_linked_data_file_is_refused_as_a_read(self):
        for name in ("check_link", "register_link"):
            with self.subTest(name):
                error = self.error_of(name)
                self.assertEqual((error["kind"], error["message"]), ("symlink", LINK_MESSAGE))
                self.assertEqual(error["untrusted_text"], "linked.csv: refusing to read through a symlink")

    def test_a_syntax_error_is_placed_where_cpython_places_it(self):
        for name, text in BROKEN.items():
            with self.subTest(name):
                with self.assertRaises(SyntaxError) as raised:
                    compile(text, "broken_%s.py" % name, "exec")
                reply = self.r["scan_" + name]
                self.assertIs(reply["ok"], True, reply)
                result = reply["result"]
                self.assertIs(result["syntax_error"], True)
                at = result["syntax_error_at"]
                self.assertEqual((at["line"], at["col"]), (raised.exception.lineno, raised.exception.offset))
                self.assertTrue(at["untrusted_text"], at)
                hint = reply["next"]
                self.assertEqual((hint["step"], hint["tool"], hint["lesson"]), ("fix_code", "lab_scan", None))
                self.assertIn("line %d, column %d" % (at["line"], at["col"]), hint["why"])

    def test_a_backtest_of_broken_code_says_where_to_mend_it(self):
        error = self.error_of("backtest_colon")
        self.assertEqual(error["kind"], "sentinel_blocked")
        self.assertEqual(error["message"],
                         "Sentinel cannot check the strategy: Python reports a syntax error at line 1, column 17.")
        self.assertTrue(error["fix"].startswith("Mend the code there"), error["fix"])
        self.assertEqual(error["syntax_error"], {"col": 17, "line": 1, "untrusted_text": "expected ':'"})
        self.assertEqual(self.r["backtest_colon"]["next"]["step"], "fix_code")

    def test_a_data_file_given_as_the_strategy_is_sent_to_data_path(self):
        error = self.error_of("code_csv")
        self.assertEqual((error["kind"], error["message"]), (
            "sentinel_blocked", "The file that file names is not a .py strategy file, so Sentinel read it as Python "
                                "and found a syntax error."))
        self.assertEqual(error["fix"], "Pass as file the strategy's .py file, and the price file as data_path.")
        self.assertIn("syntax_error", error)

    def test_a_data_file_scanned_as_code_is_sent_to_data_path(self):
        reply = self.r["scan_data_file"]
        self.assertIs(reply["result"]["syntax_error"], True)
        self.assertIn("syntax_error_at", reply["result"])
        self.assertTrue(reply["next"]["why"].startswith("file names no .py strategy file"), reply["next"])
        self.assertIn("data_path", reply["next"]["why"])

    def test_weights_that_are_not_a_table_are_the_strategys_to_mend(self):
        for name in ("returns_none", "returns_list"):
            with self.subTest(name):
                error = self.error_of(name)
                self.assertEqual((error["kind"], error["message"]),
                                 ("bad_output", "The strategy returned something Quorvel cannot read as weights."))
                self.assertIn("DataFrame or Series", error["fix"])
                self.assertTrue(error["untrusted_text"], error)

    def test_weights_off_the_datas_bar_times_say_so_and_the_fix_runs(self):
        cases = [
            ("fewer_rows", "The strategy's weights have no bar times and not one row per bar of the data",
             "Return weights indexed by the data's bar times (df.index)"),
            ("nat_time", "A bar time of the strategy's weights is missing (NaT)",
             "Index the weights by the data's own bar times (df.index)"),
            ("unknown_zone", "The bar times of the strategy's weights carry a time zone Quorvel does not know",
             "Index the weights by the data's own bar times (df.index), or give them an IANA zone"),
        ]
        for name, message, fix in cases:
            with self.subTest(name):
                error = self.error_of(name)
                self.assertEqual(error["kind"], "backtest_failed", error)
                self.assertTrue(error["message"].startswith(message), error)
                self.assertTrue(error["fix"].startswith(fix), error["fix"])
                self.assertTrue(error["untrusted_text"].startswith("backtest failed: "), error)
        self.assertIs(self.r["bar_times_mended"]["ok"], True, self.r["bar_times_mended"])

    def test_an_argument_the_engine_refuses_is_named_with_its_limit(self):
        cases = [
            ("grid_201", "The grid has more than 200 parameter sets; one call runs at most 200.", "Split the grid"),
            ("grid_empty", "A member of grid has an empty list of values; each needs at least one.",
             "Give the grid member"),
            ("cost_negative", "A cost in costs is outside 0 to 10000 basis points.", "Send costs.commission_bps"),
            ("data_text", "The file that data_path names is not a .csv or .parquet file.", "Pass as data_path"),
        ]
        for name, message, fix in cases:
            with self.subTest(name):
                error = self.error_of(name)
                self.assertEqual((error["kind"], error["message"]), ("invalid_params", message))
                self.assertTrue(error["fix"].startswith(fix), error["fix"])
        folder = self.error_of("data_folder")
        self.assertNotIn(folder["message"], ("An argument is not valid.", "The Quorvel engine refused the call."))
        self.assertNotEqual(folder["fix"], "Check the arguments against the tool's schema.")


class HeldBackTextsTest(unittest.TestCase):
    """An idea's runs on another file than the idea's: nothing changed, and the
    fix names the way on. A held set's run that fails says why, as the same run
    on a plain file would."""

    def idea_session(self, files):
        """A project with an idea registered on one.csv, and a later session
        whose runs with the idea hold its confirm rows back."""
        root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
        self.addCleanup(shutil.rmtree, root, True)
        for name, text in dict(files, **{"one.csv": daily_csv(320, seed=2)}).items():
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        env = {"QUORVEL_MCP_PINNED_ROOT": root}
        session = McpSession(engine="real", cwd=root, env=env)
        self.addCleanup(session.close)
        _, registered = [structured(raw) for raw in session.sdk("tools", calls=[
            ["lab_open_project", {"path": root}],
            ["lab_register_idea", {"data_path": "one.csv", "title": "Drift", "reason": REASON}]])["calls"]]
        self.assertIs(registered["ok"], True, registered)
        later = McpSession(engine="real", cwd=root, env=env, home=session.home)
        self.addCleanup(later.close)
        return later, registered["result"]["idea_id"]

    def test_another_file_than_the_ideas_is_not_a_changed_file(self):
        later, idea = self.idea_session({"other.csv": daily_csv(320, seed=3), "steady.py": STEADY})
        runs = [structured(raw) for raw in later.sdk("tools", calls=[
            ["lab_backtest", dict(BACKTEST, data_path=data, idea=idea)] for data in ("other.csv", "one.csv")])["calls"]]
        error = runs[0]["error"]
        self.assertEqual(error["kind"], "data_changed")
        self.assertEqual(error["message"],
                         "This idea was registered on another data file than the one data_path names; nothing changed.")
        self.assertIn("lab://ideas", error["fix"])
        self.assertIn("one.csv", error["untrusted_text"])
        self.assertIs(runs[1]["ok"], True, runs[1])  # the fix works: the idea's own file runs

    @needs()
    def test_a_held_sets_failed_run_says_why_as_on_a_plain_file(self):
        cases = [
            ("raises.py", "def strategy(df):\n    return 1 / 0\n", "The strategy raised an error.",
             "Fix the exception quoted in untrusted_text", "ZeroDivisionError in user code"),
            ("none.py", RETURNS_NONE, "The strategy returned something Quorvel cannot read as weights.",
             "Return a DataFrame or Series of numbers", "entry function returned unusable weights"),
        ]
        later, idea = self.idea_session({name: text for name, text, *_ in cases})
        runs = [structured(raw) for raw in later.sdk("tools", calls=[
            ["lab_backtest", dict(BACKTEST, file=name, data_path="one.csv", idea=idea)] for name, *_ in cases])["calls"]]
        for (name, _, message, fix, engine_text), reply in zip(cases, runs):
            with self.subTest(name):
                self.assertIs(reply["ok"], False, reply)
                error = reply["error"]
                self.assertEqual((error["kind"], error["message"]), ("backtest_failed", message))
                self.assertTrue(error["fix"].startswith(fix), error["fix"])
                self.assertIn(engine_text, error["untrusted_text"])


class TimedOutSetTest(unittest.TestCase):
    def test_a_set_that_timed_out_says_so_and_how_to_fit_the_limit(self):
        root = stand_in_project()
        plan = {
            "answers": {"project.open": {"created": False}, "data.load": symbols(1, 10),
                        "sentinel.scan": {"sha256": "ab" * 32, "blocking": False, "findings": []}},
            "errors": {"backtest.run": {"code": -32012, "message": "user code did not finish within 600000 ms; the "
                                                                  "worker was killed",
                                        "data": {"kind": "timeout", "timeout_ms": 600000}}},
        }
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            [raw] = session.sdk("tools", calls=[["lab_backtest", {"file": "s.py", "entry": "strategy",
                                                                  "data_path": "d.csv"}]])["calls"]
            error = structured(raw)["error"]
            self.assertEqual((error["kind"], error["code"]), ("timeout", -32012))
            self.assertEqual(error["message"], "The run took longer than its time limit, so Quorvel stopped it.")
            self.assertIn("one parameter set may run 600 seconds", error["fix"])
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
