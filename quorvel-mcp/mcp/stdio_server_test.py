"""quorvel-mcp as an agent sees it: the official MCP SDK's stdio client on one
side, the engine child on the other (a stand-in that tells what it was sent,
or the real engine), under a throwaway home."""
import json
import os
import subprocess
import threading
import time
import unittest

from qvtest.engine import EngineProcess
from qvtest.mcp_session import McpSession as Session, structured


class ProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session(plan={"progress": {"engine.version": 1500}})
        cls.out = cls.session.sdk("protocol")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def test_initialize_announces_quorvel(self):
        init = self.out["initialize"]
        self.assertEqual(init["serverInfo"], {"name": "quorvel", "version": "0.1.0"})
        self.assertEqual(init["protocolVersion"], "2025-06-18")
        self.assertEqual(init["capabilities"], {"resources": {}, "tools": {"listChanged": True}})
        text = init["instructions"]
        self.assertEqual(len(text.encode()), 3597)
        self.assertTrue(text.startswith("# Quorvel playbook\n\nQuorvel checks strategies; you write them."))
        self.assertTrue(text.endswith("never send anything next to lab_confirm.\n"))

    def test_lists(self):
        self.assertEqual(self.out["ping"], {})
        names = [t["name"] for t in self.out["tools"]["tools"]]
        self.assertEqual(names, ["lab_status", "lab_open_project", "lab_check_data", "lab_scan", "lab_backtest",
                                 "lab_validate", "lab_register_idea", "lab_confirm", "lab_confirm_result",
                                 "lab_show", "lab_export"])
        read_only = [t["name"] for t in self.out["tools"]["tools"] if t.get("annotations") == {"readOnlyHint": True}]
        self.assertEqual(read_only, ["lab_status", "lab_check_data", "lab_scan", "lab_confirm_result", "lab_show"])
        for t in self.out["tools"]["tools"]:
            self.assertIn(t.get("annotations"), [None, {"readOnlyHint": True}], t["name"])
            self.assertEqual(sorted(t), ["annotations", "description", "inputSchema", "name"] if "annotations" in t
                             else ["description", "inputSchema", "name"])
        status = self.out["tools"]["tools"][0]
        self.assertEqual(json.dumps(status["inputSchema"], separators=(",", ":")),
                         '{"additionalProperties":false,"properties":{},"type":"object"}')
        backtest = self.out["tools"]["tools"][4]
        self.assertNotIn("annotations", backtest)
        self.assertEqual(backtest["inputSchema"]["required"], ["file", "entry", "data_path"])
        self.assertEqual([r["uri"] for r in self.out["resources"]["resources"]],
                         ["lab://playbook", "lab://journal", "lab://report/latest", "lab://lessons",
                          "ui://quorvel/result-card", "lab://ideas"])
        for r in self.out["resources"]["resources"]:
            self.assertEqual(sorted(r), ["description", "mimeType", "name", "uri"])
        self.assertEqual([t["uriTemplate"] for t in self.out["templates"]["resourceTemplates"]],
                         ["lab://runs/{id}/report", "lab://runs/{id}/card", "lab://journal?page={page}"])
        self.assertEqual(self.out["prompts"]["prompts"], [])
        self.assertEqual(self.out["completion"]["completion"]["values"], [])
        self.assertNotIn("total", self.out["completion"]["completion"])

    def test_tool_call_through_the_engine_with_progress(self):
        result = self.out["status"]
        self.assertFalse(result["isError"])
        reply = structured(result)
        self.assertEqual(json.loads(result["content"][0]["text"]), reply)
        self.assertEqual(result["content"][0]["text"], json.dumps(reply, separators=(",", ":"), sort_keys=True))
        self.assertEqual(reply["result"], {"agent_runs": {"limit": 2, "running": 0}, "app_open": False,
                                           "engine_version": "0.1.0-stand-in", "mode": "headless",
                                           "project": None})
        self.assertEqual(reply["next"]["step"], "open_project")
        # 1500 engine progress lines that count nothing: the first 1000, each
        # above the last and below one unit of work.
        progress = self.out["progress"]
        values = [p[0] for p in progress]
        self.assertEqual(len(values), 1000)
        self.assertEqual(values, sorted(set(values)))
        self.assertEqual((values[0], values[1]), (0, 0.5))
        self.assertLess(values[-1], 1)
        self.assertEqual(progress[0][2], "step 1")
        self.assertEqual(progress[-1][2], "step 1000")
        self.assertIsNone(progress[0][1])

    def test_tool_failures_are_results(self):
        unknown = self.out["unknown_tool"]
        self.assertTrue(unknown["isError"])
        self.assertEqual(structured(unknown)["error"]["kind"], "unknown_tool")
        self.assertEqual(structured(unknown)["error"]["message"], "There is no tool by that name.")
        bad = structured(self.out["bad_arguments"])
        self.assertEqual(bad["error"]["kind"], "invalid_params")
        self.assertEqual(bad["error"]["untrusted_text"], "unknown field `x`, there are no fields")
        self.assertEqual((bad["next"]["step"], bad["next"]["tool"]), ("fix_arguments", "lab_status"))
        self.assertEqual(structured(self.out["scan_without_project"])["error"]["kind"], "no_project")
        self.assertEqual(structured(self.out["wrong_case"]),
                         {"error": {"fix": "Call tools/list for the Quorvel tools.", "kind": "unknown_tool",
                                    "message": "There is no tool by that name."}, "next": None, "ok": False})
        self.assertEqual(self.out["wrong_case"]["content"][0]["text"],
                         '{"error":{"fix":"Call tools/list for the Quorvel tools.","kind":"unknown_tool",'
                         '"message":"There is no tool by that name."},"next":null,"ok":false}')
        wrong = structured(self.out["wrong_member"])
        self.assertEqual(wrong["error"]["kind"], "invalid_params")
        self.assertEqual(wrong["error"]["untrusted_text"], "unknown field `path`, expected `file`")
        self.assertEqual(wrong["next"]["tool"], "lab_scan")

    def test_show_answers_headless_without_the_engine(self):
        show = structured(self.out["show"])
        self.assertEqual(show["result"], {"reason": "Quorvel is closed (headless mode); the user sees every run when "
                                                    "Quorvel opens.", "shown": False, "view": "journal"})
        self.assertEqual(show["next"]["step"], "open_project")

    def test_methods_not_served_are_refused_by_name(self):
        for method, error in self.out["refused"].items():
            self.assertEqual(error, {"code": -32601, "message": method, "data": None}, method)

    def test_engine_got_ids_from_one_with_headless_trust(self):
        received = self.session.lines("received.log")
        self.assertEqual([r["id"] for r in received], [1, 2])
        for r in received:
            self.assertEqual(r["trust"], {"caller": "headless"})
            self.assertEqual(r["method"], "engine.version")


class RealEngineTest(unittest.TestCase):
    def test_the_sdk_session_reaches_the_real_engine(self):
        session = Session(engine="real")
        try:
            out = session.sdk("protocol")
            status = structured(out["status"])
            self.assertEqual(status["result"]["engine_version"], "0.1.0")
            self.assertEqual(status["result"]["mode"], "headless")
            self.assertEqual(out["progress"], [])
            self.assertEqual([(r["id"], r["method"], r["params"], r["trust"]) for r in session.lines("received.log")],
                             [(1, "engine.version", None, {"caller": "headless"}),
                              (2, "engine.version", None, {"caller": "headless"})])
        finally:
            session.close()


class CancelTest(unittest.TestCase):
    def test_a_cancelled_call_sends_the_engine_cancel(self):
        session = Session(plan={"hold": {"engine.version": 2}})
        try:
            out = session.sdk("cancel")
            self.assertNotIn("finished", out)
            self.assertEqual(out["after"], {})
            cancels = [r for r in session.lines("received.log") if r["method"] == "$/cancel"]
            self.assertEqual(cancels, [{"jsonrpc": "2.0", "method": "$/cancel", "params": {"id": 2}}])
        finally:
            session.close()


def put_down(proc):
    """Ends a raw session's process, whatever state the test left it in."""
    proc.kill()
    proc.wait()
    proc.stdout.close()
    proc.stderr.close()


def rpc(proc, message):
    proc.stdin.write((json.dumps(message) + "\n").encode())
    proc.stdin.flush()


def initialize(proc):
    rpc(proc, {"jsonrpc": "2.0", "id": 0, "method": "initialize",
               "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                          "clientInfo": {"name": "test", "version": "1"}}})
    answer = json.loads(proc.stdout.readline())
    rpc(proc, {"jsonrpc": "2.0", "method": "notifications/initialized"})
    return answer


class RawSessionTest(unittest.TestCase):
    def test_closing_without_initialize_exits_1_and_starts_no_engine(self):
        session = Session()
        try:
            for stdin in [b"", b'{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n']:
                r = subprocess.run(session.argv, input=stdin, capture_output=True, env=session.env, timeout=30)
                self.assertEqual(r.returncode, 1, stdin)
                # A request before initialize is answered, not met with silence.
                self.assertEqual([json.loads(line)["id"] for line in r.stdout.splitlines()], [1] if stdin else [])
                self.assertTrue(r.stderr.startswith(b"quorvel-mcp: the client did not initialize: "), r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1)
            self.assertEqual(session.lines("starts.log"), [])
        finally:
            session.close()

    def test_a_request_before_initialize_is_refused_and_the_session_goes_on(self):
        session = Session()
        proc = session.raw()
        try:
            rpc(proc, {"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
            self.assertEqual(json.loads(proc.stdout.readline()),
                             {"error": {"code": -32600, "data": {"kind": "invalid_request"},
                                        "message": "the session is not initialized: send initialize first, not "
                                                   "tools/list"},
                              "id": 1, "jsonrpc": "2.0"})
            rpc(proc, {"jsonrpc": "2.0", "id": 2, "method": "ping"})
            self.assertEqual(json.loads(proc.stdout.readline()), {"id": 2, "jsonrpc": "2.0", "result": {}})
            self.assertEqual(initialize(proc)["result"]["serverInfo"]["name"], "quorvel")
            rpc(proc, {"jsonrpc": "2.0", "id": 3, "method": "tools/list"})
            self.assertEqual(len(json.loads(proc.stdout.readline())["result"]["tools"]), 11)
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            put_down(proc)
            session.close()

    def test_edges_of_the_protocol_are_answered_under_their_own_ids(self):
        deep = "[" * 300 + "]" * 300
        lines = [
            ('{"jsonrpc":"2.0","id":1,"method":"tools/list","params":[]}', -32602, "params must be an object"),
            ('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"lab_status","arguments":{"x":%s}}}'
             % deep, -32700, "invalid JSON: recursion limit exceeded at line 1 column 219"),
            ('{"jsonrpc":"2.0","id":"three","method":"tools/call","params":{"name":"lab_status","arguments":{"x":1e999}}}',
             -32700, "invalid JSON: number out of range at line 1 column 100"),
            ('{"jsonrpc":"2.0","id":1e400,"method":"tools/list"}', -32600,
             "id is a number too large to answer with; send a smaller number or a string"),
        ]
        session = Session()
        proc = session.raw()
        try:
            initialize(proc)
            for line, code, message in lines:
                proc.stdin.write(line.encode() + b"\n")
                proc.stdin.flush()
                answer = json.loads(proc.stdout.readline())
                # The id as Python's own reader takes it from the line sent.
                self.assertEqual(answer["id"], json.loads(line)["id"], line[:60])
                self.assertEqual((answer["error"]["code"], answer["error"]["message"]), (code, message))
            # A notification with an array is no request: no answer, and the session goes on.
            rpc(proc, {"jsonrpc": "2.0", "method": "notifications/cancelled", "params": [1]})
            rpc(proc, {"jsonrpc": "2.0", "id": 5, "method": "ping"})
            self.assertEqual(json.loads(proc.stdout.readline()), {"id": 5, "jsonrpc": "2.0", "result": {}})
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            put_down(proc)
            session.close()

    def test_token_refusals_are_one_diagnostic_line_and_arguments_change_nothing(self):
        session = Session()
        try:
            cases = [({}, b""),
                     ({"QUORVEL_SESSION_TOKEN_FILE": "relative.tok"}, b"quorvel-mcp: no session binding (BadPath)\n"),
                     ({"QUORVEL_SESSION_TOKEN_FILE": "/nonexistent/" + "a" * 32 + ".tok"},
                      b"quorvel-mcp: no session binding (NotOurFile)\n")]
            for extra, stderr in cases:
                env = dict(session.env, **extra)
                proc = subprocess.Popen(session.argv + ["--ignored", "x"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                self.assertEqual(initialize(proc)["result"]["serverInfo"]["name"], "quorvel")
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=30), 0)
                self.assertEqual(proc.stderr.read(), stderr, extra)
                proc.stdout.close()
                proc.stderr.close()
        finally:
            session.close()

    def test_engine_diagnostics_pass_through_up_to_256_kib(self):
        session = Session(plan={"stderr_bytes": 1_000_000})
        proc = session.raw()
        stderr = []
        drain = threading.Thread(target=lambda: stderr.append(proc.stderr.read()))
        drain.start()
        try:
            initialize(proc)
            rpc(proc, {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": "lab_status", "arguments": {}}})
            self.assertFalse(json.loads(proc.stdout.readline())["result"]["isError"])
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
            drain.join()
            self.assertEqual(stderr, [b"e" * 262144])
        finally:
            put_down(proc)
            session.close()

    def test_asked_version_is_kept_when_known(self):
        session = Session()
        try:
            for asked, answered in [("2025-03-26", "2025-03-26"), ("2024-11-05", "2024-11-05"),
                                    ("2025-11-25", "2025-06-18"), ("1999-01-01", "2025-06-18")]:
                proc = session.raw()
                rpc(proc, {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                           "params": {"protocolVersion": asked, "capabilities": {},
                                      "clientInfo": {"name": "t", "version": "1"}}})
                self.assertEqual(json.loads(proc.stdout.readline())["result"]["protocolVersion"], answered)
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=30), 0)
                proc.stdout.close()
                proc.stderr.close()
        finally:
            session.close()

    def test_restarts_stop_after_five(self):
        # Each engine answers its engine.version, then stops at the call's request.
        session = Session(plan={"exit_on_request": 2})
        proc = session.raw()
        try:
            initialize(proc)
            errors = []
            for i in range(1, 9):
                rpc(proc, {"jsonrpc": "2.0", "id": i, "method": "tools/call",
                           "params": {"name": "lab_status", "arguments": {}}})
                reply = json.loads(proc.stdout.readline())
                self.assertEqual(reply["id"], i)
                self.assertTrue(reply["result"]["isError"])
                errors.append(reply["result"]["structuredContent"]["error"])
            self.assertEqual([e["kind"] for e in errors], ["engine_stopped"] * 6 + ["engine_unavailable"] * 2)
            self.assertEqual(errors[6]["untrusted_text"],
                             "The Quorvel engine stopped 5 times; restart the MCP server (your agent's MCP settings).")
            self.assertEqual(errors[6]["message"], "The Quorvel engine cannot run.")
            self.assertEqual(len(session.lines("starts.log")), 6)
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            put_down(proc)
            session.close()

    def test_real_engine_is_gone_at_the_end_of_the_session(self):
        session = Session(engine="real")
        proc = session.raw()
        try:
            initialize(proc)
            rpc(proc, {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": "lab_status", "arguments": {}}})
            reply = json.loads(proc.stdout.readline())
            self.assertFalse(reply["result"]["isError"], reply)
            self.assertEqual(reply["result"]["structuredContent"]["result"]["engine_version"], "0.1.0")
            engines = descendants(proc.pid)
            self.assertTrue(engines)
            received = session.lines("received.log")
            self.assertEqual([(r["id"], r["method"], r["trust"]) for r in received],
                             [(1, "engine.version", {"caller": "headless"}),
                              (2, "engine.version", {"caller": "headless"})])
            started = time.monotonic()
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertLess(time.monotonic() - started, 12.5)
            for pid in engines:
                self.assertFalse(os.path.exists("/proc/%d" % pid) and not zombie(pid), pid)
        finally:
            put_down(proc)
            session.close()


class ProtocolEdgesTest(unittest.TestCase):
    """Lines that are not a request are answered by quorvel-mcp exactly as the
    engine answers them, and both go on serving."""

    LINES = [b"x" * 20_000_000, b"[]", b"null", b"", b"   ", b"{", b'{"jsonrpc":"1.0","id":5,"method":"ping"}',
             b'{"jsonrpc":"2.0","id":6,"id":7,"method":"ping"}', b'{"jsonrpc":"2.0","id":[1],"method":"ping"}',
             b'{"jsonrpc":"2.0","id":8,"method":"ping","params":3}', b'{"jsonrpc":"2.0","id":9,"method":4}']

    def answers(self, send, recv, probe):
        """The answer to each line (None when there is none): each line is
        followed by a probe request whose own answer ends the wait."""
        out = []
        for line in self.LINES:
            send(line + b"\n" + probe + b"\n")
            first = recv()
            if first.get("id") == 99 and "error" not in first:
                out.append(None)
                continue
            self.assertEqual(recv().get("id"), 99)
            out.append(first)
        return out

    def test_quorvel_mcp_answers_malformed_lines_as_the_engine_does(self):
        with EngineProcess() as engine:
            probe = b'{"jsonrpc":"2.0","id":99,"method":"engine.ping","trust":{"caller":"headless"}}'
            expected = self.answers(engine.send_raw, lambda: engine.recv(timeout=60), probe)
        session = Session()
        proc = session.raw()
        try:
            initialize(proc)

            def send(data):
                proc.stdin.write(data)
                proc.stdin.flush()

            got = self.answers(send, lambda: json.loads(proc.stdout.readline()),
                               b'{"jsonrpc":"2.0","id":99,"method":"ping"}')
            self.assertEqual(got, expected)
            self.assertEqual([a and a["error"]["code"] for a in got],
                             [-32700, -32600, -32600, None, None, -32700, -32600, -32600, -32600, -32600, -32600])
            self.assertEqual(got[0]["error"]["message"], "line longer than 8388608 bytes; pass big data as a file path")
            self.assertEqual((got[7]["id"], got[7]["error"]["message"]),
                             (7, "bad request: duplicate field `id` at line 1 column 28"))
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            put_down(proc)
            session.close()


def descendants(pid):
    out = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            for child in f.read().split():
                out.append(int(child))
                out.extend(descendants(int(child)))
    return out


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


if __name__ == "__main__":
    unittest.main()
