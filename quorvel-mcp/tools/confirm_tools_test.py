"""lab_confirm and lab_confirm_result as an agent calls them with the official
MCP client, against a stand-in engine that plays the shot's answers: what is
spent and when, the long poll of confirm.result, the views of a graded,
running and stalled shot, engines without the confirmation methods, and a
wait that ends at its deadline or yields to a newer one."""
import hashlib
import os
import shutil
import tempfile
import time
import unittest

from qvtest.mcp_session import McpSession, structured

STEADY = "def strategy(df, k=1.0):\n    return df[['close']] * 0.0 + k\n"
SHA = hashlib.sha256(STEADY.encode()).hexdigest()
IDEA = "1d" * 16
RUN = "2e" * 16
MISSING = {"code": -32601, "message": "method not found"}
NO_SHOT = {"code": -32602, "message": "no shot", "data": {"kind": "no_shot"}}
LINE = {"runs": [{"run_id": RUN, "file": "s.py", "code_hash": "sha256:" + SHA.upper()}], "total": 1}
RUNNING = {"status": "running", "idea_id": IDEA, "shot": 1, "reply_after_s": 50, "run_id": RUN, "params": {"k": 1}}
CONFIRMED = {"idea_id": IDEA, "run_id": RUN, "params": {"k": 1}, "code_sha256": SHA, "shot": 1, "grade": "Confirmed",
             "numbers": {"tail_bars": 300, "bar_sharpe_ann": 0.5, "sharpe_ann": 1.2, "sharpe_shrunk_ann": 0.4,
                         "sharpe_interval_90": [-0.3, 1.1]},
             "family": {"bar_sharpe_ann": None, "closed": True}, "seal": {"level": "sealed", "breaks": ["x"]}}
TAIL_RISK = {"idea_id": IDEA, "run_id": RUN, "params": {"k": 1}, "code_sha256": None, "shot": 1,
             "grade": "Not supported", "family": {"bar_sharpe_ann": 0.75, "closed": False},
             "reason": "tail_risk_untested", "held_floor": 300, "visible_symbols": 2}
CONFIRM = ["lab_confirm", {"idea": IDEA, "run": RUN}]
RESULT = ["lab_confirm_result", {"idea": IDEA}]


class ConfirmToolsTest(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
        os.mkdir(os.path.join(self.root, ".quorvel"))
        with open(os.path.join(self.root, "s.py"), "w") as f:
            f.write(STEADY)
        self.addCleanup(shutil.rmtree, self.root, True)

    def session(self, plan, **env):
        plan = {"answers": dict({"project.open": {"created": False}}, **plan.pop("answers", {})), **plan}
        session = McpSession(engine="stand-in", plan=plan, cwd=self.root,
                             env=dict({"QUORVEL_MCP_PINNED_ROOT": self.root}, **env))
        self.addCleanup(session.close)
        return session

    def sent(self, session, *methods):
        return [line for line in session.lines("received.log") if line.get("method") in methods]

    def test_a_graded_shot_is_read_and_nothing_is_spent(self):
        session = self.session({"answers": {"confirm.result": CONFIRMED}})
        [raw] = session.sdk("tools", calls=[CONFIRM])["calls"]
        reply = structured(raw)
        result = reply["result"]
        self.assertEqual((result["grade"], result["shot"], result["code_sha256"]), ("Promising", 1, SHA))
        self.assertNotIn("numbers", result)  # a Confirmed grade shows no numbers
        self.assertEqual(result["seal"]["level"], "not_sealed")
        self.assertEqual(reply["next"]["step"], "visible_check_only")
        self.assertIn("The confirm rows of this data are now used up.", reply["next"]["why"])
        self.assertTrue(reply["next"]["why"].endswith("Name the settings to the user exactly as params shows them."))
        asked = self.sent(session, "confirm.result", "confirm.start", "confirm.run", "journal.list")
        self.assertEqual([line["method"] for line in asked], ["confirm.result"])
        self.assertEqual(asked[0]["params"], {"idea_id": IDEA, "wait_s": 0})
        self.assertEqual(asked[0]["trust"]["root"], self.root)

    def test_a_spent_shot_is_waited_for_until_graded(self):
        session = self.session({
            "answers": {"journal.list": LINE, "confirm.start": RUNNING},
            "sequence": {"confirm.result": [{"$error": NO_SHOT}, RUNNING, TAIL_RISK]},
        }, QUORVEL_CONFIRM_WAIT_S=" +45 ")
        out = session.sdk("tools", calls=[CONFIRM], progress=True)
        reply = structured(out["calls"][0])
        self.assertEqual(reply["result"]["reason"], "tail_risk_untested")
        self.assertEqual((reply["next"]["step"], reply["next"]["tool"]), ("next_idea", "lab_register_idea"))
        why = reply["next"]["why"]
        self.assertIn("at least 300 bars at full size", why)
        self.assertIn("\n\nIn a file with several assets", why)
        self.assertEqual(out["progress"][0][0], "confirm running")
        [start] = self.sent(session, "confirm.start")
        self.assertEqual(start["params"], {"idea_id": IDEA, "run_id": RUN, "file": "s.py"})
        self.assertEqual(start["trust"]["expected_sha256"], SHA)
        self.assertEqual(start["trust"]["module_sha256"], {"s.py": SHA})
        waits = [line["params"]["wait_s"] for line in self.sent(session, "confirm.result")]
        self.assertEqual(len(waits), 3)
        self.assertEqual(waits[0], 0)  # the pre-check does not wait
        self.assertTrue(40 <= waits[1] <= 45 and waits[2] < waits[1], waits)
        self.assertEqual(self.sent(session, "confirm.run"), [])

    def test_the_heartbeat_takes_the_engines_typed_deadline_never_its_text(self):
        def text(unix_s):
            return "confirm running, reply by %02d:%02d UTC at the latest" % (unix_s // 3600 % 24, unix_s // 60 % 60)

        due = (int(time.time()) // 60 + 20) * 60
        other = due + 3 * 3600
        notices = [
            {"message": text(other), "fraction": None, "reply_by": other},  # the member renamed
            {"message": text(other), "fraction": None, "reply_by_unix_s": text(other)[26:31]},
            {"message": text(other), "fraction": None, "reply_by_unix_s": float(other)},
            {"message": text(due), "fraction": None, "reply_by_unix_s": due},  # as the engine writes it
            # and once the shot's run has counted its reruns
            {"message": text(due), "fraction": None, "done": 3, "total": 7, "reply_by_unix_s": due},
        ]
        session = self.session({
            "answers": {"journal.list": LINE, "confirm.start": RUNNING},
            # The running answer between makes the call wait a few seconds, beside its heartbeat.
            "sequence": {"confirm.result": [{"$error": NO_SHOT}, RUNNING, TAIL_RISK]},
            "notices": {"confirm.result": notices},
        })
        out = session.sdk("tools", calls=[CONFIRM], progress=True)
        self.assertEqual(structured(out["calls"][0])["result"]["reason"], "tail_risk_untested")
        # A notice taken before the first tick makes even that tick say the
        # deadline: "confirm running" may or may not come first.
        self.assertIn(text(due), out["progress"][0])
        self.assertLessEqual(set(out["progress"][0]), {"confirm running", text(due)})
        # The notes count the reruns, never the seconds to the deadline.
        self.assertIn((3, 7, text(due)), [tuple(point) for point in out["points"][0]])
        self.assertEqual({total for _, total, _ in out["points"][0]} - {None}, {7})

    def test_engines_without_the_confirmation_methods(self):
        cases = [
            ("no confirm.result", {"errors": {"confirm.result": MISSING}, "answers": {"confirm.run": TAIL_RISK}},
             ["confirm.result", "confirm.run", "confirm.result"]),
            ("no confirm.start", {"errors": {"confirm.result": NO_SHOT, "confirm.start": MISSING},
                                  "answers": {"confirm.run": TAIL_RISK}},
             ["confirm.result", "confirm.start", "confirm.run", "confirm.result"]),
        ]
        for name, plan, methods in cases:
            with self.subTest(name):
                plan["answers"]["journal.list"] = LINE
                session = self.session(plan)
                confirmed, read = [structured(c) for c in session.sdk("tools", calls=[CONFIRM, RESULT])["calls"]]
                self.assertEqual(confirmed["result"]["reason"], "tail_risk_untested")  # confirm.run waited itself
                sent = self.sent(session, "confirm.result", "confirm.start", "confirm.run")
                self.assertEqual([line["method"] for line in sent], methods)
                if name == "no confirm.result":
                    self.assertEqual(read["error"]["kind"], "confirm_unavailable")
                else:
                    self.assertEqual(read["error"]["kind"], "no_shot")

    def test_a_calm_asset_tells_the_agent_confirm_cannot_judge_and_spent_nothing(self):
        calm = {"code": -32072, "message": "Cannot judge. An asset in this run barely moved.",
                "data": {"kind": "calm_asset"}}
        session = self.session({"errors": {"confirm.result": NO_SHOT, "confirm.start": calm},
                                "answers": {"journal.list": LINE}})
        [reply] = [structured(c) for c in session.sdk("tools", calls=[CONFIRM])["calls"]]
        error = reply["error"]
        self.assertEqual(error["kind"], "calm_asset")
        self.assertTrue(error["message"].startswith("Cannot judge. An asset in this run barely moved"), error)
        self.assertIn("No Confirm shot was spent, and the idea stays open.", error["message"])
        self.assertTrue(error["fix"].startswith("Tell the user Confirm cannot judge this run."), error)
        self.assertEqual((reply["next"]["step"], reply["next"]["tool"]), ("fresh_data", None))

    def test_a_run_line_without_file_or_digest_spends_nothing(self):
        lines = [{"runs": [dict(LINE["runs"][0], **change)], "total": 1}
                 for change in ({"file": None}, {"file": ""}, {"code_hash": "ab" * 31})]
        session = self.session({"errors": {"confirm.result": NO_SHOT}, "sequence": {"journal.list": lines}})
        replies = [structured(c) for c in session.sdk("tools", calls=[CONFIRM] * 3)["calls"]]
        for reply in replies:
            self.assertEqual(reply["error"]["kind"], "run_not_in_idea")
            self.assertEqual(reply["error"]["message"], "The run's journal line has no strategy file or code hash.")
        self.assertEqual(self.sent(session, "confirm.start", "confirm.run"), [])

    def test_a_stalled_shot(self):
        stalled = {"status": "stalled", "idea_id": IDEA, "shot": 1, "run_id": RUN, "params": {"k": 1},
                   "code_sha256": "junk", "reply_after_s": 5}
        session = self.session({"answers": {"confirm.result": stalled}})
        reply = structured(session.sdk("tools", calls=[RESULT])["calls"][0])
        self.assertEqual(reply["result"], {"status": "stalled", "idea_id": IDEA, "shot": 1, "run_id": RUN,
                                           "params": {"k": 1}, "code_sha256": None})
        self.assertEqual((reply["next"]["step"], reply["next"]["tool"]), ("stop", None))
        self.assertTrue(reply["next"]["why"].endswith("Tell the user. Do not call Confirm tools for this idea again."))

    def test_a_wait_yields_to_a_newer_one_and_ends_running_at_its_deadline(self):
        running = dict(RUNNING, shot=2, reply_after_s=99)
        session = self.session({"answers": {"confirm.result": running}}, QUORVEL_CONFIRM_WAIT_S="30")
        out = session.sdk("together", calls=[RESULT + [0], RESULT + [2]])
        older, newer = [structured(c) for c in out["calls"]]
        for reply in (older, newer):
            self.assertEqual(reply["result"], {"status": "running", "idea_id": IDEA, "shot": 2, "reply_after_s": 99,
                                               "run_id": RUN, "params": {"k": 1}, "code_sha256": None})
            self.assertEqual((reply["next"]["step"], reply["next"]["tool"]), ("wait", "lab_confirm_result"))
        self.assertLess(out["ended_s"][0], 10)  # taken over soon after the second call began
        self.assertGreater(out["ended_s"][1], 30)
        waits = [line["params"]["wait_s"] for line in self.sent(session, "confirm.result")]
        # At most one poll every 5 seconds after a running answer, each waiting for the rest of its wait.
        self.assertLessEqual(len(waits), 2 + 2 + 30 // 5 + 1)
        self.assertTrue(all(w <= 30 for w in waits), waits)


if __name__ == "__main__":
    unittest.main()
