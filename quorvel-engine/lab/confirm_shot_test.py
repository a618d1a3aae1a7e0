"""A spent shot against the real engine: the spend log's line, and an engine
killed while its shot runs, started again: the shot is still there, answered
as running, never lost."""

import json
import os
import shutil
import signal
import tempfile
import time
import unittest

from qvtest.engine import EngineProcess
from qvtest.fence import needs
from confirm_start_test import HOLD, ConfirmSession
from idea_session import daily_csv


class KilledEngineTest(unittest.TestCase):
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
        lines = s.shot_lines()
        self.assertEqual([l["status"] for l in lines], ["spent"], "a shot of another process waits out its reply time")
        self.assertEqual(len(self.spend_log()), 1)


if __name__ == "__main__":
    unittest.main()
