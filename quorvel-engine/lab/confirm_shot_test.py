"""Spent shots against the real engine: one left to run to its grade, read
back through confirm.result, the shots chain and the spend log; and an engine
killed while its shot runs, started again: the shot is still there, answered
as running, never lost."""

import fcntl
import json
import os
import shutil
import signal
import tempfile
import time
import unittest

from qvtest.engine import EngineProcess
from qvtest.fence import needs
from qvtest.workers import kill_zygote_under_its_run
from confirm_start_test import HOLD, ConfirmSession
from idea_session import daily_csv


class HomeTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qv-home-")
        os.chmod(self.home, 0o700)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def spend_log(self):
        path = os.path.join(self.home, ".config", "quorvel", "confirms", "confirms.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def started(self, s, file, code):
        """(idea, run, the running answer) of a shot of a held run of the file on
        300 daily bars: they hold the shortest tail a shot takes (150 bars), so
        the fewest sandboxed reruns, and the shot is first-sight, so it answers
        once graded."""
        s.put(file, code)
        s.put("prices.csv", daily_csv(300, seed=5))
        idea = s.register("prices.csv")["idea_id"]
        run = s.held_run(idea, file, code)
        running = s.confirm("confirm.start", {"idea_id": idea, "run_id": run, "file": file}, code)
        self.assertEqual(running.get("status"), "running", running)
        return idea, run, running

    def settled(self, s, idea, wait_s):
        """confirm.result's answer past its progress notifications."""
        s.next_id += 1
        s.eng.request("confirm.result", id=s.next_id, params={"idea_id": idea, "wait_s": wait_s},
                      trust={"caller": "contained", "root": s.root})
        while True:
            msg = s.eng.recv(timeout=wait_s + 120)
            if msg.get("method") != "$/progress":
                self.assertEqual(msg.get("id"), s.next_id, msg)
                return msg.get("result", msg.get("error"))


class GradedShotTest(HomeTest):
    @needs()
    def test_a_shot_runs_to_its_grade_and_is_spent_once(self):
        s = ConfirmSession(home=self.home)
        try:
            idea, run, running = self.started(s, "hold.py", HOLD)
            ask = {"idea_id": idea, "run_id": run, "file": "hold.py"}
            self.assertEqual((running["idea_id"], running["run_id"], running["shot"]), (idea, run, 1))
            self.assertGreater(running["reply_after_s"], 0)

            reply = self.settled(s, idea, 1900)
            self.assertNotIn("status", reply, reply)
            self.assertIn(reply.get("grade"), ("Confirmed", "Promising", "Not supported"), reply)
            self.assertEqual((reply["idea_id"], reply["run_id"], reply["shot"]), (idea, run, 1))
            self.assertEqual(reply["tail_bars"], 150)
            self.assertEqual(reply["seal"]["level"], "not_sealed", "the held-back rows lie in the project")
            self.assertIn("tail_in_project", reply["seal"]["breaks"])
            self.assertEqual(reply["seal"]["note"],
                             "The agent could read these rows, so this is not a test on unseen data.")

            lines = s.shot_lines()
            self.assertEqual([(l["status"], l["idea_id"], l["shot"]) for l in lines],
                             [("spent", idea, 1), ("graded", idea, 1)])
            self.assertEqual((lines[1]["run_id"], lines[1]["grade"]), (run, reply["grade"]))
            logged = self.spend_log()
            self.assertEqual([(l["kind"], l["idea_id"], l["seq"]) for l in logged], [("confirm_spend", idea, 1)])

            # A second confirm of the graded idea answers its shot and spends nothing.
            again = s.confirm("confirm.start", ask, HOLD)
            self.assertEqual((again.get("grade"), again.get("shot")), (reply["grade"], 1), again)
            self.assertEqual(len(s.shot_lines()), 2)
            self.assertEqual(len(self.spend_log()), 1)
        finally:
            s.close()


    @needs()
    def test_what_the_sandbox_refused_a_reruns_strategy_is_kept_and_graded(self):
        # The strategy reaches out only on bars past the visible part: in the
        # shot's reruns, never in its recorded run.
        reaching = ("def strategy(df):\n"
                    "    if len(df) > 150:\n"
                    "        try:\n"
                    "            open('/etc/passwd').read()\n"
                    "        except OSError:\n"
                    "            pass\n"
                    "    return df[['close']] * 0.0 + 0.5\n")
        s = ConfirmSession(home=self.home)
        try:
            idea, run, _ = self.started(s, "reach.py", reaching)
            result = self.settled(s, idea, 1900)
            self.assertIn(result.get("grade"), ("Confirmed", "Promising", "Not supported"))
            # The shot's own result says it beside its grade.
            self.assertEqual((result["tripwire"]["seen"], result["tripwire"]["refused"]),
                             (["confirm"], ["strategy read data outside the engine"]))
            with open(os.path.join(s.root, ".quorvel", "journal", "journal.jsonl")) as f:
                kept = [line for line in map(json.loads, f) if line.get("kind") == "tripwire"]
            self.assertEqual([(t["run_id"], t["seen"], t["refused"]) for t in kept[:1]],
                             [(run, "confirm", ["strategy read data outside the engine"])])
            graded = s.call("validate.report", {"run_id": run}, trust={"caller": "contained", "root": s.root},
                            timeout=600)
            self.assertEqual(graded["verdict"]["label"], "Not robust", graded["verdict"])
            self.assertIn("Sandbox tripwire", graded["verdict"]["failed"])
            self.assertEqual(graded["tripwire"]["seen"], ["confirm"])
        finally:
            s.close()


class KilledZygoteTest(HomeTest):
    @needs()
    def test_a_shot_whose_zygote_is_killed_still_reaches_its_grade_spent_once(self):
        slow = HOLD.replace("def strategy(df):\n", "def strategy(df):\n    __import__('time').sleep(1.5)\n")
        s = ConfirmSession(home=self.home)
        try:
            idea, _, _ = self.started(s, "slow.py", slow)
            kill_zygote_under_its_run(s.eng.proc.pid)

            reply = self.settled(s, idea, 1900)
            self.assertIn(reply.get("grade"), ("Confirmed", "Promising", "Not supported"), reply)
            lines = s.shot_lines()
            self.assertEqual([(l["status"], l["shot"]) for l in lines], [("spent", 1), ("graded", 1)])
            # Graded on its reruns' weights, not given up on them.
            self.assertNotIn(lines[1].get("reason"), ("did_not_finish", "overrun"), lines[1])
            self.assertEqual(len(self.spend_log()), 1)
        finally:
            s.close()
        self.assertIn("the run starts again cold", s.eng.stderr_text())


class KilledEngineTest(HomeTest):
    @needs()
    def test_a_shot_outlives_its_killed_engine_and_its_spend_is_logged(self):
        s = ConfirmSession(home=self.home)
        try:
            s.put("hold.py", HOLD)
            s.put("prices.csv", daily_csv(600))
            idea = s.register("prices.csv")["idea_id"]
            run = s.held_run(idea, "hold.py", HOLD)
            running = s.confirm("confirm.start", {"idea_id": idea, "run_id": run, "file": "hold.py"}, HOLD)
            self.assertEqual(running.get("status"), "running", running)

            # The spend log's line is written beside the request.
            for _ in range(200):
                if self.spend_log():
                    break
                time.sleep(0.05)
            logged = self.spend_log()
            self.assertEqual([(l["kind"], l["idea_id"], l["seq"]) for l in logged], [("confirm_spend", idea, 1)])
            self.assertGreaterEqual(logged[0]["idea_tries"], 1)

            s.eng.proc.send_signal(signal.SIGKILL)
            s.eng.proc.wait(timeout=20)
        finally:
            s.close()
        self.assertEqual(len(s.shot_lines()), 1, "the killed engine left its spent line")

        with EngineProcess(home=self.home) as eng:
            eng.request("project.open", id=1, params={"path": s.root}, trust={"caller": "user"})
            self.assertEqual(eng.recv(timeout=60)["result"]["path"], s.root)
            eng.request("confirm.result", id=2, params={"idea_id": idea}, trust={"caller": "user", "root": s.root})
            again = eng.recv(timeout=60)
            self.assertEqual(again.get("result", {}).get("status"), "running", again)
            self.assertEqual((again["result"]["idea_id"], again["result"]["shot"]), (idea, 1))
            self.assertGreater(again["result"]["reply_after_s"], 0)
            self.assertNotIn("code_sha256", again["result"], "a shot's view shows its run, not its code hash")
        lines = s.shot_lines()
        self.assertEqual([l["status"] for l in lines], ["spent"], "a shot of another process waits out its reply time")
        self.assertEqual(len(self.spend_log()), 1)



class SpendLogGapTest(HomeTest):
    @needs()
    def test_a_spend_the_busy_log_cannot_take_is_counted_in_confirms_gap(self):
        base = os.path.join(self.home, ".config", "quorvel")
        os.makedirs(os.path.join(base, "confirms"), mode=0o700)
        held = os.open(os.path.join(base, "confirms"), os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            with ConfirmSession(home=self.home) as s:
                s.put("hold.py", HOLD)
                s.put("prices.csv", daily_csv(400, seed=3))
                idea = s.register("prices.csv")["idea_id"]
                run = s.held_run(idea, "hold.py", HOLD)
                running = s.confirm("confirm.start", {"idea_id": idea, "run_id": run, "file": "hold.py"}, HOLD)
                self.assertEqual(running.get("status"), "running", running)
                gap = os.path.join(base, "ledger-gaps", "confirms.gap")
                for _ in range(600):
                    if os.path.exists(gap):
                        break
                    time.sleep(0.1)
                with open(gap) as f:
                    self.assertEqual(f.read(), "1\n")
                self.assertEqual(os.listdir(os.path.dirname(gap)), ["confirms.gap"], "one file for every process")
                self.assertIn("confirms_log: not recorded: busy\n", s.eng.stderr_text())
                self.assertEqual(self.spend_log(), [])
        finally:
            os.close(held)

if __name__ == "__main__":
    unittest.main()
