"""Failure and feedback reports as an agent meets them with the official MCP
client: the person turns reports on while the session runs (the consent
marker in the report spool), the server says the tool list changed, a
failed call offers its saved report, the two report tools answer, and the
saved files hold exactly the system's own facts."""
import json
import os
import time
import unittest

from qvtest.mcp_session import McpSession, structured

LAB_TOOLS = ["lab_status", "lab_open_project", "lab_check_data", "lab_scan", "lab_backtest", "lab_validate",
             "lab_register_idea", "lab_confirm", "lab_confirm_result", "lab_show", "lab_export"]
REPORT_TOOLS = ["lab_report_failure", "lab_feedback"]
FLAGS = [{"kind": "idea", "tool": "general"},
         {"kind": "idea", "tool": "general", "impact": "minor"},
         {"kind": "missing_data", "tool": "lab_backtest", "market": "crypto", "impact": "slowed_task"},
         {"kind": "missing_tool", "tool": "lab_scan"},
         {"kind": "reply_unclear", "tool": "lab_scan"},
         {"kind": "docs_unclear", "tool": "lab_scan"},
         {"kind": "result_doubtful", "tool": "lab_show"},
         {"kind": "missing_data", "tool": "general"}]


def day_of(at_ms):
    return time.strftime("%Y-%m-%d", time.gmtime(at_ms // 1000))


class ConsentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Every engine stops at the call's request, so lab_status fails with
        # engine_stopped, a failure whose report is offered.
        cls.session = McpSession(plan={"exit_on_request": 2})
        cls.out = cls.session.sdk("consent", marker=cls.session.reports("consent-on"), flags=FLAGS)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def test_the_marker_adds_and_removes_the_report_tools_with_one_notification_each(self):
        self.assertEqual(self.out["before"], LAB_TOOLS)
        self.assertTrue(self.out["noticed"])
        self.assertEqual(self.out["after"], LAB_TOOLS + REPORT_TOOLS)
        self.assertEqual(self.out["last"], LAB_TOOLS)
        self.assertEqual(self.out["notes"], ["notifications/tools/list_changed"] * 2)
        off = structured(self.out["off"])
        self.assertEqual(off["error"]["kind"], "unknown_tool")

    def test_the_failure_offers_its_saved_report(self):
        error = structured(self.out["failed"])["error"]
        self.assertEqual(error["kind"], "engine_stopped")
        offer = error["report"]
        self.assertEqual(sorted(offer), ["id", "tool", "why"])
        self.assertEqual(offer["tool"], "lab_report_failure")
        self.assertTrue(offer["why"].startswith("Quorvel may have caused this. Quorvel saved a failure report"))
        with open(self.session.reports("pending", offer["id"] + ".json"), "rb") as f:
            saved = f.read()
        at = json.loads(saved)["at"]
        self.assertEqual(saved, (
            '{"at":%d,"report":{"day":"%s","source":"tool_error","tool":"lab_status","kind":"engine_stopped",'
            '"code":-32603,"exit_class":null,"exit_code":null,"reason":null,"process_type":null,"error_class":null,'
            '"panic_file":null,"panic_line":null,"sandbox":"off","headless":true,"client":"other",'
            '"agent_called":true,"outcome":"retried_ok","repeat_24h":"1","session_calls":"1","uptime":"<1m"}}'
            % (at, day_of(at))).encode())

    def test_the_report_tool_answers(self):
        saved, again, upper, extra = [structured(r) for r in self.out["report"]]
        self.assertEqual(saved, {"next": None, "ok": True, "result": {
            "message": "Saved on this computer. Quorvel's app sends it only while failure reports are on in the "
                       "person's Settings.", "status": "saved"}})
        self.assertEqual(again["result"], {"message": "This failure is already reported.",
                                           "status": "already_reported"})
        self.assertEqual(upper["error"]["kind"], "report_unknown")
        self.assertEqual(upper["error"]["message"], "No failure report has this id.")
        self.assertEqual(extra["error"]["kind"], "invalid_params")
        self.assertEqual(extra["error"]["untrusted_text"], "unknown field `note`, expected `report_id` or `outcome`")

    def test_feedback_saved_noted_limited_and_refused(self):
        statuses = [structured(r)["result"]["status"] if not r["isError"] else structured(r)["error"]["kind"]
                    for r in self.out["feedback"]]
        self.assertEqual(statuses, ["saved", "already_noted", "saved", "saved", "saved", "saved", "limit_reached",
                                    "invalid_params"])
        folder = self.session.reports("feedback")
        files = sorted(os.listdir(folder))
        self.assertEqual(len(files), 5)
        notes = {}
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                raw = f.read()
            notes[json.loads(raw)["note"]["feedback"]] = raw
        raw = notes["missing_data"]
        at = json.loads(raw)["at"]
        self.assertEqual(raw, (
            '{"at":%d,"note":{"day":"%s","source":"agent_feedback","tool":"lab_backtest","feedback":"missing_data",'
            '"market":"crypto","impact":"slowed_task","sandbox":"off","headless":true,"client":"other",'
            '"repeat_24h":"1","uptime":"<1m"}}' % (at, day_of(at))).encode())
        # The second flag of a kind and tool is counted, not saved again.
        self.assertIn(b'"repeat_24h":"2-5"', notes["idea"])


if __name__ == "__main__":
    unittest.main()
