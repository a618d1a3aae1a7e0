"""quorvel-mcp beside a stand-in desktop app, as an agent sees it through the
official MCP SDK: the session binding, the tool list, engine requests over
the bridge socket, the delegation tools and the refusals of a bridge that
cannot be trusted."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from qvtest.mcp_session import SDK_PYTHON, McpSession as Session

HERE = os.path.dirname(os.path.abspath(__file__))

FAKE_APP = os.path.join(HERE, "testdata", "fake_app.py")
DRIVER = os.path.join(HERE, "testdata", "sdk_bridge_client.py")
BRIDGE_TOKEN = "0123456789abcdef" * 4
SESSION_TOKEN = "fedcba9876543210" * 4
LAB_TOOLS = ["lab_status", "lab_open_project", "lab_check_data", "lab_scan", "lab_backtest", "lab_validate",
             "lab_register_idea", "lab_confirm", "lab_confirm_result", "lab_show", "lab_export"]
DELEGATION_TOOLS = ["lab_agents", "delegate_task", "task_status", "task_cancel", "task_answer"]
TASK = {"taskId": "t1", "childThreadId": "c1", "status": "running", "workState": "working"}
AGENT_ANSWERS = {
    "agent.list": {"result": {"providers": [{"provider": "claude", "found": True, "models": ["opus"]}],
                              "childModes": ["inherit", "auto"]}},
    "agent.delegate": {"result": TASK},
    "agent.taskStatus": {"result": dict(TASK, status="needs_input", workState="asking", requestId="r1",
                                        untrusted_text="Which file?")},
    "agent.taskAnswer": {"result": {"answered": True}},
    "agent.taskCancel": {"result": {"cancelled": True}},
}


class App:
    """The stand-in app with its run folder in a private XDG_RUNTIME_DIR."""

    def __init__(self, plan=None):
        self.dir = tempfile.mkdtemp(prefix="qv-app-")
        self.runtime = os.path.join(self.dir, "xdg")
        os.mkdir(self.runtime, 0o700)
        self.log = os.path.join(self.dir, "received.jsonl")
        ready = os.path.join(self.dir, "ready")
        plan = dict(plan or {}, run_dir=os.path.join(self.runtime, "quorvel-desktop"), token=BRIDGE_TOKEN,
                    log=self.log, ready=ready)
        with open(os.path.join(self.dir, "plan.json"), "w") as f:
            json.dump(plan, f)
        # Its output goes to a file: a stand-in left running must not hold the
        # test runner's pipes open.
        with open(os.path.join(self.dir, "app.err"), "w") as err:
            self.proc = subprocess.Popen([sys.executable, FAKE_APP, os.path.join(self.dir, "plan.json")],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        for _ in range(500):
            if os.path.exists(ready):
                break
            time.sleep(0.01)
        self.socket = os.path.join(plan["run_dir"], "bridge.sock")

    def received(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def token_file(folder, token=SESSION_TOKEN):
    path = os.path.join(folder, "0123456789abcdef0123456789abcdef.tok")
    with open(path, "w") as f:
        f.write(token)
    os.chmod(path, 0o600)
    return path


def drive(session, app, calls, token=SESSION_TOKEN):
    folder = tempfile.mkdtemp(prefix="qv-tok-")
    try:
        env = dict(session.env, QUORVEL_SESSION_TOKEN_FILE=token_file(folder, token))
        if app:
            env["XDG_RUNTIME_DIR"] = app.runtime
        config = {"command": session.argv[0], "args": session.argv[1:], "env": env, "calls": calls}
        r = subprocess.run([SDK_PYTHON, DRIVER, json.dumps(config)], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError("SDK client failed:\n" + r.stderr)
        return json.loads(r.stdout)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def methods(app):
    return [line.get("method") for line in app.received()]


class BoundSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.addClassCleanup(cls.session.close)
        cls.app = App({"session_token": SESSION_TOKEN, "answers": AGENT_ANSWERS})
        cls.addClassCleanup(cls.app.close)
        cls.out = drive(cls.session, cls.app, [
            ["lab_status", {}],
            ["lab_agents", {}],
            ["delegate_task", {"task": "Summarise the log", "mode": "async", "title": "Log"}],
            ["task_status", {"taskId": "t1"}],
            ["task_answer", {"taskId": "t1", "requestId": "r1", "text": "app.log"}],
            ["task_cancel", {"taskId": "t1"}],
            ["task_status", {"taskId": "bad id"}],
        ])

    def test_the_hello_carries_the_session_token_and_binds(self):
        hello = self.app.received()[0]
        self.assertEqual(hello["method"], "bridge.hello")
        self.assertEqual(hello["id"], 1)
        self.assertEqual(hello["params"], {"client": {"name": "quorvel-mcp", "version": "0.1.0"}, "protocol": 1,
                                           "session_token": SESSION_TOKEN, "token": BRIDGE_TOKEN})
        self.assertEqual(methods(self.app).count("bridge.hello"), 1)

    def test_a_bound_session_lists_sixteen_tools(self):
        self.assertEqual(self.out["tools"], LAB_TOOLS + DELEGATION_TOOLS)
        self.assertEqual(self.out["tools_after"], LAB_TOOLS + DELEGATION_TOOLS)

    def test_engine_requests_go_over_the_socket(self):
        status = self.out["results"][0]
        self.assertTrue(status["ok"])
        self.assertEqual(status["result"]["engine_version"], "fake-app 1")
        self.assertNotIn("trust", [k for line in self.app.received() for k in line])
        # The session's own engine was never started.
        self.assertEqual(self.session.lines("starts.log"), [])

    def test_the_delegation_tools_round_trip(self):
        agents, delegated, status, answered, cancelled, bad = self.out["results"][1:]
        self.assertEqual(agents, {"ok": True, "result": {
            "childModes": ["auto"], "providers": [{"found": True, "models": ["opus"], "provider": "claude"}]}})
        self.assertEqual(delegated, {"ok": True, "result": TASK})
        self.assertEqual(status["result"]["requestId"], "r1")
        self.assertEqual(status["result"]["untrusted_text"], "Which file?")
        self.assertEqual(answered, {"ok": True, "result": {"answered": True}})
        self.assertEqual(cancelled, {"ok": True, "result": {"cancelled": True}})
        self.assertEqual(bad["error"]["message"], "bad taskId")
        sent = {line["method"]: line["params"] for line in self.app.received() if line["method"].startswith("agent.")}
        self.assertEqual(sent["agent.delegate"], {"mode": "async", "task": "Summarise the log", "title": "Log"})
        self.assertEqual(sent["agent.taskAnswer"], {"requestId": "r1", "taskId": "t1", "text": "app.log"})
        self.assertEqual(sent["agent.list"], {})
        # The bad taskId never left.
        self.assertEqual(sum(1 for m in methods(self.app) if m == "agent.taskStatus"), 1)


class CancelledDelegationTest(unittest.TestCase):
    def test_cancelling_a_waiting_delegation_cancels_the_request_not_the_task(self):
        session = Session()
        app = App({"session_token": SESSION_TOKEN, "answers": {"agent.delegate": {"silent": True}}})
        try:
            out = drive(session, app, [
                ["delegate_task", {"task": "t", "mode": "wait", "timeoutMs": 600000, "_cancel_after": 1.0}],
                ["lab_status", {}],
            ])
            self.assertIsNone(out["results"][0])
            self.assertTrue(out["results"][1]["ok"])
            got = methods(app)
            self.assertIn("$/cancel", got)
            self.assertNotIn("agent.taskCancel", got)
        finally:
            app.close()
            session.close()


class RefusedBindingTest(unittest.TestCase):
    def refused(self, app, token=SESSION_TOKEN):
        session = Session()
        try:
            return drive(session, app, [["lab_status", {}], ["lab_agents", {}]], token), session.lines("starts.log")
        finally:
            session.close()

    def test_a_wrong_session_token_is_not_bound(self):
        app = App({"session_token": SESSION_TOKEN, "answers": AGENT_ANSWERS})
        try:
            out, starts = self.refused(app, token="ab" * 32)
            self.assertEqual(out["tools"], LAB_TOOLS)
            status, agents = out["results"]
            # The link itself still carries engine requests.
            self.assertEqual(status["result"]["engine_version"], "fake-app 1")
            self.assertEqual(agents["error"]["kind"], "no_session")
            self.assertNotIn("agent.list", methods(app))
        finally:
            app.close()

    def test_a_socket_owned_by_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("handing a socket to another user needs root")
        app = App({"session_token": SESSION_TOKEN, "answers": AGENT_ANSWERS})
        try:
            os.lchown(app.socket, 65534, 65534)
            out, starts = self.refused(app)
            self.assertEqual(out["tools"], LAB_TOOLS)
            status, agents = out["results"]
            # Not a run, so it goes to the session's own engine.
            self.assertEqual(status["result"]["engine_version"], "0.1.0-stand-in")
            self.assertEqual(len(starts), 1)
            self.assertEqual(agents["error"]["kind"], "no_session")
            self.assertEqual(app.received(), [])
        finally:
            app.close()

    def test_without_the_app_delegation_says_it_is_closed(self):
        out, starts = self.refused(None)
        self.assertEqual(out["tools"], LAB_TOOLS)
        self.assertEqual(out["results"][1]["error"]["kind"], "app_closed")


if __name__ == "__main__":
    unittest.main()
