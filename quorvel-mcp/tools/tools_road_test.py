"""The lab tools as an agent calls them with the official MCP client, against
the real engine child: one session that opens a project, checks data, scans,
backtests a tiny grid with validate and reads the verdict and its card (the
card file drawn in headless Chromium), with each tool's refusals and views
as a table of calls along the way. A stand-in engine gives the reply too
large for the cap."""
import json
import os
import re
import shutil
import tempfile
import unittest

from qvtest.chromium import CHROMIUM, CardBrowser, distinct_colours
from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

DAYS = 160
PRICES = "date,close\n" + "".join(
    "2023-%02d-%02d,%.4f\n" % (1 + i // 28, 1 + i % 28, 100 + 5 * ((i * 7919) % 13 - 6) / 13 + i * 0.05)
    for i in range(DAYS))
LONG = "date,close\n" + "".join(
    "%04d-%02d-%02d,%.4f\n" % (2020 + i // 336, 1 + i // 28 % 12, 1 + i % 28, 50 + (i * 37) % 11 + i * 0.01)
    for i in range(400))
BACKWARDS = "date,close\n2024-01-02,1\n2024-01-01,2\n2024-01-03,3\n"
STEADY = "def strategy(df, k=1.0):\n    return df[['close']] * 0.0 + k\n"
PEEK = "def strategy(df):\n    return (df[['close']].shift(-1) > df[['close']]).astype(float)\n"
UNKNOWN = "0123456789abcdef0123456789abcdef"
HEX64 = re.compile(r"^[0-9a-f]{64}$")
ID = re.compile(r"^[0-9a-f]{32}$")
# Characters that untrusted text writes as escapes.
UNESCAPED = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2064\u2066-\u2069\ufeff]")
REASON = "Prices that rose keep rising for a while, because news spreads slowly."

CALLS = [
    ("status_before", "lab_status", {}),
    ("open", "lab_open_project", {"path": None, "data_path": "prices.csv"}),
    ("open_elsewhere", "lab_open_project", {"path": "/tmp"}),
    ("check", "lab_check_data", {"data_path": "prices.csv"}),
    ("check_missing", "lab_check_data", {"data_path": "missing.csv"}),
    ("check_backwards", "lab_check_data", {"data_path": "back.csv"}),
    ("scan", "lab_scan", {"file": "steady.py"}),
    ("scan_peek", "lab_scan", {"file": "peek.py"}),
    ("scan_in_venv", "lab_scan", {"file": "venv/steady.py"}),
    ("backtest_peek", "lab_backtest", {"file": "peek.py", "entry": "strategy", "data_path": "prices.csv"}),
    ("backtest_backwards", "lab_backtest", {"file": "steady.py", "entry": "strategy", "data_path": "back.csv"}),
    ("backtest", "lab_backtest", {"file": "steady.py", "entry": "strategy", "data_path": "prices.csv",
                                  "grid": {"k": [0.5, 1.0]}, "validate": True}),
    ("validate", "lab_validate", {"run": "$run"}),
    ("validate_unknown", "lab_validate", {"run": UNKNOWN}),
    ("export", "lab_export", {"run": "$run", "language": "python"}),
    ("status", "lab_status", {}),
    ("register_short", "lab_register_idea", {"data_path": "prices.csv", "title": "Slow news", "reason": REASON}),
    ("register", "lab_register_idea", {"data_path": "long.csv", "title": "Slow news \u00ad", "reason": REASON}),
    ("check_registered", "lab_check_data", {"data_path": "./long.csv"}),
]


def texts_outside_untrusted(value, path=""):
    """Every text of the reply with where it lies, except untrusted_text members."""
    if isinstance(value, dict):
        for k, v in value.items():
            if k != "untrusted_text":
                yield from texts_outside_untrusted(v, path + "." + k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from texts_outside_untrusted(v, "%s[%d]" % (path, i))
    elif isinstance(value, str):
        yield path, value


class ToolsRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
        files = {"prices.csv": PRICES, "long.csv": LONG, "back.csv": BACKWARDS, "steady.py": STEADY, "peek.py": PEEK,
                 "venv/steady.py": STEADY}
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(cls.root, name)), exist_ok=True)
            with open(os.path.join(cls.root, name), "w") as f:
                f.write(text)
        cls.session = McpSession(engine="real", cwd=cls.root, env={"QUORVEL_MCP_PINNED_ROOT": cls.root})
        calls = [[tool, {k: (cls.root if v is None else v) for k, v in args.items()}] for _, tool, args in CALLS]
        out = cls.session.sdk("tools", calls=calls)
        cls.raw = dict(zip([name for name, _, _ in CALLS], out["calls"]))
        cls.r = {name: structured(result) for name, result in cls.raw.items()}

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def error_of(self, name):
        reply = self.r[name]
        self.assertIs(reply["ok"], False, reply)
        self.assertIs(self.raw[name]["isError"], True)
        return reply["error"]

    def test_the_project_opens_with_its_status_and_data_check(self):
        before = self.r["status_before"]
        self.assertEqual(sorted(before["result"]), ["agent_runs", "app_open", "engine_version", "mode", "project"])
        self.assertIsNone(before["result"]["project"])
        self.assertNotIn("trial", before)
        self.assertEqual(before["next"]["step"], "open_project")
        opened = self.r["open"]
        self.assertEqual(opened["result"]["path"], self.root)
        self.assertIs(opened["result"]["created"], True)
        self.assertEqual((opened["result"]["runs"], opened["result"]["trials_counted"]), (0, 0))
        self.assertEqual(opened["trial"], {"counted": 0})
        self.assertEqual(opened["result"]["status"]["project"], self.root)
        self.assertEqual(opened["result"]["data"], self.r["check"]["result"])
        self.assertEqual(opened["next"]["step"], "register")
        elsewhere = self.error_of("open_elsewhere")
        self.assertEqual((elsewhere["kind"], elsewhere["pinned_root"]), ("folder_not_allowed", self.root))

    def test_data_checks(self):
        view = self.r["check"]["result"]
        [symbol] = view["symbols"]
        self.assertEqual(symbol["rows"], DAYS)
        self.assertEqual(view["cells"], DAYS * max(symbol["fields"], 1))
        self.assertRegex(view["data_fingerprint"], HEX64)
        self.assertEqual(view["quality"]["blocking"], 0)
        self.assertEqual(self.r["check"]["next"]["tool"], "lab_register_idea")
        self.assertEqual(self.r["check"]["next"]["lesson"], "https://pelvane.com/reference/backtest-overfitting")
        backwards = self.r["check_backwards"]
        self.assertGreaterEqual(backwards["result"]["quality"]["blocking"], 1)
        self.assertEqual(backwards["next"]["step"], "fix_data")
        self.assertTrue(backwards["next"]["why"].startswith("%d blocking data finding(s)"
                                                             % backwards["result"]["quality"]["blocking"]))
        missing = self.error_of("check_missing")
        self.assertIn("code", missing)

    def test_scans(self):
        scan = self.r["scan"]["result"]
        self.assertIs(scan["blocking"], False)
        self.assertRegex(scan["sha256"], HEX64)
        self.assertEqual(self.r["scan"]["next"]["tool"], "lab_backtest")
        peek = self.r["scan_peek"]
        self.assertIs(peek["result"]["blocking"], True)
        self.assertEqual([(f["rule"], f["severity"], f["line"]) for f in peek["result"]["findings"]],
                         [("QN005", "blocking", 2)])
        self.assertEqual((peek["next"]["step"], peek["next"]["tool"]), ("fix_code", "lab_scan"))
        venv = self.error_of("scan_in_venv")
        self.assertEqual((venv["kind"], venv["untrusted_text"]), ("unreviewable_code", "venv/steady.py"))

    def test_refused_runs(self):
        blocked = self.error_of("backtest_peek")
        self.assertEqual((blocked["kind"], blocked["code"], blocked["message"]),
                         ("sentinel_blocked", -32030, "Sentinel blocks this run."))
        self.assertEqual(blocked["untrusted_text"], "Sentinel blocks this run of peek.py")
        self.assertEqual(blocked["findings"], self.r["scan_peek"]["result"]["findings"])
        self.assertEqual(self.r["backtest_peek"]["next"]["step"], "fix_code")
        bad_data = self.error_of("backtest_backwards")
        self.assertEqual(bad_data["kind"], "data_invalid")
        self.assertEqual(bad_data["quality"], self.r["check_backwards"]["result"]["quality"])
        self.assertEqual(self.error_of("validate_unknown")["kind"], "not_found")

    @needs()
    def test_one_backtest_call_answers_runs_verdict_card_and_next(self):
        reply = self.r["backtest"]
        self.assertIs(reply["ok"], True, reply)
        result = reply["result"]
        self.assertEqual(result["by"], "headless")
        self.assertEqual(result["code_sha256"], self.r["scan"]["result"]["sha256"])
        self.assertEqual([r["params"] for r in result["runs"]], [{"k": 0.5}, {"k": 1.0}])
        self.assertIs(result["data_changed_since_check"], False)
        self.assertEqual(reply["trial"], {"counted": 2, "this_call_added": 2})
        validation = result["validation"]
        self.assertIn(validation["picked_by"], ("highest_sharpe", "no_sharpe"))
        self.assertIn(validation["verdict"]["label"], ("Robust", "Not proven yet", "Not robust", "Not validated"))
        self.assertIn(validation["verdict"]["run_id"], [r["run_id"] for r in result["runs"]])
        card = validation["card"]
        self.assertEqual(card["path"], os.path.join(self.root, ".quorvel", "cards",
                                                    validation["verdict"]["run_id"] + ".html"))
        self.assertTrue(reply["next"]["why"].startswith("First show the result card: call html_render with "
                                                        "result.validation.card's path"))
        self.assertNotIn("truncated", reply)
        # Text from files, data and code output travels only in untrusted_text.
        self.assertEqual(self.raw["backtest"]["content"][0]["text"],
                         json.dumps(reply, separators=(",", ":"), sort_keys=True, ensure_ascii=False))
        for path, text in texts_outside_untrusted(reply):
            self.assertIsNone(UNESCAPED.search(text), path)
            self.assertNotIn("def strategy", text, path)
        # What went to the engine: the reviewed code pinned, the sandbox asked for.
        [sent] = [line for line in self.session.lines("received.log") if line.get("method") == "backtest.run"]
        self.assertEqual(sent["params"]["no_ask"], False)
        self.assertEqual(sent["trust"]["expected_sha256"], result["code_sha256"])
        self.assertEqual(sorted(sent["trust"]["module_sha256"]), ["peek.py", "steady.py"])
        self.assertIs(sent["trust"]["runtime_outside_project"], True)

    @needs()
    @unittest.skipIf(CHROMIUM is None, "needs Debian's chromium (scripts/setup.sh installs it)")
    def test_the_saved_card_draws_in_chromium(self):
        path = self.r["backtest"]["result"]["validation"]["card"]["path"]
        with open(path, encoding="utf-8") as f:
            html = f.read()
        with CardBrowser() as browser:
            dom = browser.drawn(html)  # a script error fails here
            self.assertIn("<polyline", dom)
            self.assertGreater(distinct_colours(browser.screenshot(html)), 20)

    @needs()
    def test_validate_export_and_status_after_the_run(self):
        run_id = self.r["backtest"]["result"]["runs"][0]["run_id"]
        validated = self.r["validate"]
        self.assertIs(validated["ok"], True, validated)
        self.assertEqual(validated["result"]["verdict"]["run_id"], run_id)
        self.assertEqual(validated["trial"], {"counted": 2})
        self.assertTrue(os.path.isfile(validated["result"]["card"]["path"]))
        self.assertTrue(validated["next"]["why"].startswith("First show the result card: call html_render with "
                                                            "result.card's path"))
        # Only strategies of Quorvel's builder export; the engine's refusal passes unchanged.
        export = self.error_of("export")
        self.assertEqual((export["kind"], export["code"]), ("not_exportable", -32034))
        self.assertIn(run_id, export["untrusted_text"])
        status = self.r["status"]["result"]
        self.assertEqual((status["project"], status["runs"], status["trials_counted"]), (self.root, 2, 2))
        self.assertRegex(status["latest_run"]["run_id"], ID)
        self.assertEqual(self.r["status"]["trial"], {"counted": 2})

    def test_registering_an_idea(self):
        short = self.error_of("register_short")
        self.assertEqual((short["kind"], short["code"]), ("tail_too_short", -32071))
        self.assertEqual(self.r["register_short"]["next"]["step"], "longer_history")
        reply = self.r["register"]
        self.assertIs(reply["ok"], True, reply)
        result = reply["result"]
        idea = result["idea_id"]
        self.assertRegex(idea, ID)
        self.assertEqual(result["untrusted_text"], "Slow news \\u{00ad}")
        self.assertEqual(result["data"]["tail_bars"], 200)
        self.assertRegex(result["data"]["discovery_end"], r"^\d{4}-\d\d-\d\d")
        self.assertIsInstance(result["budget_not_enforced"], bool)
        self.assertIn(idea, reply["next"]["why"])
        # The data check finds the open idea on this file, named by another path.
        again = self.r["check_registered"]
        self.assertEqual(again["next"], reply["next"])


def stand_in_project():
    root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
    os.mkdir(os.path.join(root, ".quorvel"))
    with open(os.path.join(root, "s.py"), "w") as f:
        f.write(STEADY)
    return root


def symbols(n, rows):
    return {"symbols": [{"symbol": "S%d" % i, "rows": rows, "fields": ["close"]} for i in range(n)],
            "quality": {"ok": True, "findings": []}}


class StandInFlowTest(unittest.TestCase):
    """Engine answers the real engine does not give on demand: a failed idea
    listing, and data at and past the agent's cell cap."""

    def test_a_failed_idea_listing_and_the_cell_cap(self):
        root = stand_in_project()
        run = {"file": "s.py", "entry": "strategy", "data_path": "d.csv"}
        plan = {
            "answers": {"project.open": {"created": False}, "backtest.run": {"runs": [], "trials_counted": None},
                        "sentinel.scan": {"sha256": "ab" * 32, "blocking": False, "findings": []}},
            "sequence": {"data.load": [symbols(1, 10),
                                       symbols(150, 333_334),  # the first 100 symbols alone are under the cap
                                       symbols(100, 500_000)]},
            "errors": {"idea.list": {"code": -32603, "message": "disk", "data": {"kind": "io_error"}}},
        }
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("tools", calls=[["lab_check_data", {"data_path": "d.csv"}],
                                              ["lab_backtest", run], ["lab_backtest", run]])
            checked, over, at_cap = [structured(c) for c in out["calls"]]
            self.assertIs(checked["ok"], True, checked)
            self.assertEqual(checked["result"]["idea_search"]["error"]["kind"], "io_error")
            self.assertEqual((checked["next"]["step"], checked["next"]["tool"]), ("check_data", "lab_check_data"))
            self.assertEqual(over["error"]["kind"], "too_large")
            self.assertEqual(over["error"]["message"],
                             "The data has 50000100 cells; an agent run may load at most 50000000.")
            self.assertIs(at_cap["ok"], True, at_cap)
            sent = [line for line in session.lines("received.log") if line.get("method") == "backtest.run"]
            self.assertEqual(len(sent), 1)
            self.assertEqual(sent[0]["trust"]["module_sha256"], {"s.py": "ab" * 32})
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)


    def test_run_views_take_the_digests_of_the_reply(self):
        root = stand_in_project()
        seen, other = "sha256:" + "11" * 32, "sha256:" + "22" * 32
        run = {"file": "s.py", "entry": "strategy", "data_path": "d.csv"}
        loaded = dict(symbols(1, 10), data_fingerprint=seen)
        records = [{"run_id": "%032x" % 1, "run_no": 1, "trial_no": 1, "params": {}, "trials_counted": 1,
                    "this_call_added": 1},
                   {"run_id": "%032x" % 2, "run_no": 2, "trial_no": 2, "params": {}, "code_sha256": "CD" * 32,
                    "trials_counted": 2, "this_call_added": 1}]
        plan = {
            "answers": {"project.open": {"created": False}, "data.load": loaded,
                        "sentinel.scan": {"sha256": "ab" * 32, "blocking": False, "findings": []}},
            # The data file changed after the check: the second backtest ran on other data.
            "sequence": {"backtest.run": [{"runs": records, "code_sha256": "ab" * 32, "data_fingerprint": seen,
                                           "trials_counted": 2},
                                          {"runs": records, "code_sha256": "ab" * 32, "data_fingerprint": other,
                                           "trials_counted": 2}]},
        }
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("tools", calls=[["lab_backtest", run], ["lab_backtest", run]])
            same, changed = [structured(c)["result"] for c in out["calls"]]
            self.assertIs(same["data_changed_since_check"], False)
            self.assertIs(changed["data_changed_since_check"], True)
            self.assertEqual([(r["code_sha256"], r["data_fingerprint"]) for r in changed["runs"]],
                             [("ab" * 32, "22" * 32), ("cd" * 32, "22" * 32)])  # a record's own digest stands
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)

    def test_a_trial_count_the_tool_server_cannot_read_is_an_error_not_0(self):
        root = stand_in_project()
        run = {"file": "s.py", "entry": "strategy", "data_path": "d.csv"}
        recorded = {"run_id": "%032x" % 1, "run_no": 1, "trial_no": 1, "params": {}, "code_sha256": "ab" * 32,
                    "this_call_added": 1}
        without = {k: v for k, v in recorded.items() if k != "this_call_added"}
        cases = [
            # (the backtest.run reply, what the tool server says it cannot read)
            (dict(recorded, trials_counted=3), None),  # as the engine writes it
            (dict(recorded, trials_countd=3), "the reply's trials_counted is missing"),
            (dict(recorded, trials_counted=3.0), "the reply's trials_counted is not a count"),
            ({"runs": [dict(recorded, trials_counted=4), dict(recorded, trial_count=5)], "trials_counted": 4},
             "a recorded run's trials_counted is missing"),
            ({"runs": [dict(without, trials_counted=4, this_call_addd=1)], "trials_counted": 4},
             "a recorded run's this_call_added is missing"),
            ({"runs": [dict(recorded, trials_counted=4, this_call_added=1.0)], "trials_counted": 4},
             "a recorded run's this_call_added is not a count"),
            ({"runs": [dict(recorded, trials_counted=4, run_no="1")], "trials_counted": 4},
             "a recorded run's run_no is not a count"),
            ({"runs": [dict(recorded, trials_counted=4, trial_no=-1)], "trials_counted": 4},
             "a recorded run's trial_no is not a count"),
        ]
        plan = {
            "answers": {"project.open": {"created": False}, "data.load": symbols(1, 10),
                        "sentinel.scan": {"sha256": "ab" * 32, "blocking": False, "findings": []}},
            "sequence": {"backtest.run": [reply for reply, _ in cases]},
        }
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("tools", calls=[["lab_backtest", run]] * len(cases))
            read, *unreadable = [structured(c) for c in out["calls"]]
            self.assertEqual(read["trial"], {"counted": 3, "this_call_added": 1})
            self.assertIn("Run 1 ", read["next"]["why"])
            for reply, (_, why) in zip(unreadable, cases[1:]):
                with self.subTest(why):
                    self.assertNotIn("trial", reply)
                    self.assertEqual((reply["error"]["kind"], reply["error"]["untrusted_text"]),
                                     ("engine_error", "the engine sent a malformed reply: " + why))
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)

    def test_a_validation_count_the_tool_server_cannot_read_is_an_error_not_0(self):
        root = stand_in_project()
        run = {"file": "s.py", "entry": "strategy", "data_path": "d.csv", "validate": True}
        recorded = {"run_id": "%032x" % 1, "run_no": 1, "trial_no": 1, "params": {}, "code_sha256": "ab" * 32,
                    "this_call_added": 1, "trials_counted": 7}
        report = {"verdict": {"run_id": recorded["run_id"], "label": "Not robust", "validated": True},
                  "report": {"checks": []}}
        cases = [
            (dict(report, trials_counted=7), None),  # as the engine writes it
            (dict(report, trials_countd=7), "the reply's trials_counted is missing"),
            (dict(report, trials_counted=7.0), "the reply's trials_counted is not a count"),
            (dict(report, trials_counted=None), "the reply's trials_counted is not a count"),
        ]
        plan = {
            "answers": {"project.open": {"created": False}, "data.load": symbols(1, 10),
                        "sentinel.scan": {"sha256": "ab" * 32, "blocking": False, "findings": []},
                        "backtest.run": recorded, "card.render": {"html": "<html></html>"}},
            "sequence": {"validate.report": [reply for reply, _ in cases]},
        }
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("tools", calls=[["lab_backtest", run]] * len(cases))
            read, *unreadable = [structured(c)["result"]["validation"] for c in out["calls"]]
            self.assertEqual(read["trials_counted"], 7, read)
            # The backtest stands; its validation is the error.
            for validation, (_, why) in zip(unreadable, cases[1:]):
                with self.subTest(why):
                    self.assertNotIn("trials_counted", validation)
                    self.assertEqual((validation["error"]["kind"], validation["error"]["untrusted_text"]),
                                     ("engine_error", "the engine sent a malformed reply: " + why))
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)

    def test_a_progress_notice_the_tool_server_cannot_read_is_dropped_not_shown_without_its_count(self):
        root = stand_in_project()
        run = {"file": "s.py", "entry": "strategy", "data_path": "d.csv", "grid": {"k": [1, 2]}}
        recorded = {"run_id": "%032x" % 1, "run_no": 1, "trial_no": 1, "params": {"k": 1}, "code_sha256": "ab" * 32,
                    "trials_counted": 2, "this_call_added": 1}
        notices = [
            {"message": "parameter set 1 of 2", "fraction": 0.0, "done": 0, "total": 2},  # as the engine writes it
            {"message": "renamed", "fraction": 0.25, "dne": 1, "total": 2},
            {"message": "a float", "fraction": 0.25, "done": 1.0, "total": 2},
            {"message": "a text", "fraction": 0.25, "done": "1", "total": 2},
            {"message": "parameter set 2 of 2", "fraction": 0.5, "done": 1, "total": 2},
        ]
        plan = {
            "answers": {"project.open": {"created": False}, "data.load": symbols(1, 10),
                        "sentinel.scan": {"sha256": "ab" * 32, "blocking": False, "findings": []},
                        "backtest.run": {"runs": [recorded, dict(recorded, run_id="%032x" % 2, params={"k": 2})],
                                         "trials_counted": 2}},
            "notices": {"backtest.run": notices},
        }
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("tools", progress=True, calls=[["lab_backtest", run]])
            self.assertIs(structured(out["calls"][0])["ok"], True, out["calls"][0])
            points = {message: (value, total) for value, total, message in out["points"][0]}
            for unread in ("renamed", "a float", "a text"):
                self.assertNotIn(unread, points)
            self.assertEqual(points["parameter set 1 of 2"], (0, 2))
            self.assertEqual(points["parameter set 2 of 2"], (1, 2))
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)

    def test_summaries_of_odd_shapes(self):
        root = stand_in_project()
        summary = {"runs": 0, "trials_counted": 3, "imported_runs": 3, "trials_missing": 0,
                   "latest_run": {"imported": "true", "run_id": "ABC", "run_no": 2},
                   "latest_verdict": {"label": "Robust", "imported": True}, "integrity": "broken",
                   "ideas": {"open": 1, "confirmed": -1},
                   "ideas_integrity": {"ok": False, "records": 2, "message": "Ideas chain edited outside Quorvel"}}
        plan = {"answers": {"project.open": {"created": "yes"}, "journal.summary": summary}}
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("tools", calls=[["lab_status", {}], ["lab_open_project", {"path": root}]])
            status, opened = [structured(c) for c in out["calls"]]
            view = status["result"]
            self.assertEqual((view["runs"], view["trials_counted"], view["trials_missing"]), (0, 3, 0))
            self.assertEqual((view["imported_runs"], view["imported"]), (3, "Imported, not checked on this machine"))
            self.assertEqual(view["latest_run"], {"imported": False, "run_id": None, "run_no": 2, "trial_no": None,
                                                  "verdict": "Not validated"})
            self.assertEqual(view["integrity"], {"message": None, "ok": None})
            self.assertEqual(view["ideas"], {"confirmed": None, "not_supported": None, "open": 1, "promising": None})
            self.assertEqual(view["ideas_integrity"], {"message": "Ideas chain edited outside Quorvel", "ok": False})
            self.assertEqual(status["trial"], {"counted": 3})
            self.assertEqual(status["next"]["step"], "check_data")  # no run counted, no label of an import
            self.assertEqual((opened["result"]["created"], opened["result"]["runs"]), (None, 0))
            self.assertEqual(opened["trial"], {"counted": 3})
            self.assertNotIn("status", opened["result"])
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)

    def test_a_summary_count_the_tool_server_cannot_read_is_an_error_not_0(self):
        root = stand_in_project()
        summary = {"runs": 2, "trials_counted": 5, "trials_in_journal": 2, "trials_missing": 0, "latest_run": None,
                   "latest_verdict": None, "imported_runs": 0, "integrity": {"ok": True, "message": "ok"}}
        cases = [
            # (the journal.summary reply, what the tool server says it cannot read)
            (summary, None),  # as the engine writes it
            (dict(summary, runs=5.0), "the reply's runs is not a count"),
            ({k: v for k, v in summary.items() if k != "runs"}, "the reply's runs is missing"),
            (dict(summary, trials_counted=None), "the reply's trials_counted is not a count"),
            (dict(summary, trials_countd=5), None),  # a member beside the counts is not read
            ({k: v for k, v in dict(summary, trials_countd=5).items() if k != "trials_counted"},
             "the reply's trials_counted is missing"),
            (dict(summary, trials_missing=-1), "the reply's trials_missing is not a count"),
            (dict(summary, imported_runs="0"), "the reply's imported_runs is not a count"),
        ]
        # Each reply answers one lab_status and one lab_open_project.
        plan = {"answers": {"project.open": {"created": False}},
                "sequence": {"journal.summary": [reply for reply, _ in cases for _ in range(2)]}}
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            calls = [["lab_status", {}], ["lab_open_project", {"path": root}]] * len(cases)
            out = [structured(c) for c in session.sdk("tools", calls=calls)["calls"]]
            for (reply, why), status, opened in zip(cases, out[0::2], out[1::2]):
                with self.subTest(reply=reply):
                    if why is None:
                        self.assertEqual((status["result"]["runs"], status["trial"]), (2, {"counted": 5}))
                        self.assertEqual((opened["result"]["runs"], opened["trial"]), (2, {"counted": 5}))
                        continue
                    for failed in (status, opened):
                        self.assertIs(failed["ok"], False)
                        self.assertNotIn("trial", failed)
                        self.assertEqual((failed["error"]["kind"], failed["error"]["untrusted_text"]),
                                         ("engine_error", "the engine sent a malformed reply: " + why))
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)


class ReplyCapTest(unittest.TestCase):
    """A grid whose run views pass 65,536 bytes: the best runs that fit are
    kept, the validated one among them, the reply says how many were left out
    and where to read them; the validation and its next hint stay whole."""

    def test_the_best_runs_are_kept_to_fit(self):
        root = stand_in_project()
        ids = ["%032x" % (i + 1) for i in range(64)]
        runs = [{"run_id": ids[i], "run_no": i + 1, "trial_no": i + 1, "params": {"k": i}, "stats": {"sharpe": i / 10},
                 "warnings": ["w" * 2000], "trials_counted": 64, "this_call_added": 1} for i in range(64)]
        plan = {"answers": {
            "project.open": {"created": False},
            "sentinel.scan": {"sha256": "sha256:" + "AB" * 32, "blocking": False, "findings": []},
            "data.load": {"symbols": [{"symbol": "X", "rows": 10, "fields": ["close"]}],
                          "quality": {"ok": True, "findings": []}},
            "backtest.run": {"runs": runs, "trials_counted": 64, "stopped": "done\u202e"},
            "validate.report": {"verdict": {"run_id": ids[63], "label": "Not robust", "validated": True},
                                "report": {"checks": []}, "trials_counted": 64},
            "card.render": {"html": "<html></html>"},
        }}
        session = McpSession(engine="stand-in", plan=plan, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("tools", calls=[["lab_backtest", {"file": "s.py", "entry": "strategy",
                                                                "data_path": "d.csv", "grid": {"k": [1]},
                                                                "validate": True}]])
            [raw] = out["calls"]
            reply = structured(raw)
            self.assertIs(reply["truncated"], True)
            self.assertLessEqual(len(raw["content"][0]["text"].encode()), 65536)
            kept = [r["run_id"] for r in reply["result"]["runs"]]
            # Sharpe grows with the run, so the best are the last runs, in grid order.
            self.assertGreater(len(kept), 16)
            self.assertEqual(kept, ids[64 - len(kept):])
            self.assertEqual(reply["result"]["runs_left_out"], 64 - len(kept))
            self.assertTrue(reply["result"]["runs_left_out_note"].startswith(
                "%d of the 64 runs are left out to keep this reply under 64 KB" % (64 - len(kept))))
            self.assertIn("lab://journal", reply["result"]["runs_left_out_note"])
            validation = reply["result"]["validation"]
            self.assertEqual((validation["picked_by"], validation["stopped"]), ("highest_sharpe", "done\\u{202e}"))
            self.assertEqual(validation["card"]["path"], os.path.join(root, ".quorvel", "cards", ids[63] + ".html"))
            self.assertEqual(reply["result"]["code_sha256"], "ab" * 32)
            self.assertEqual(reply["trial"], {"counted": 64, "this_call_added": 64})
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
