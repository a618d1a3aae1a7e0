"""confirm.result over JSON-RPC against the real engine: its refusals, and
the running, stalled and settled answers of shots spent (and graded) in the
per-user shots chain by qv-shot-fixture, as a confirm in another process
would."""

import fcntl
import os
import re
import subprocess
import time
import unittest

from qvtest.engine import BUILD_DIR, in_home
from qvtest.unprivileged import environment
from idea_session import Session, daily_csv

SHOT_FIXTURE = os.path.join(BUILD_DIR, "bin", "qv-shot-fixture")
IDEA = "0123456789abcdef0123456789abcdef"


class ConfirmSession(Session):
    def result(self, params, timeout=60):
        return self.call("confirm.result", params, timeout=timeout)

    def spend(self, seconds_ago, *grade):
        done = subprocess.run(in_home(self.eng.home, [SHOT_FIXTURE, self.root, str(seconds_ago), *grade]),
                              capture_output=True, timeout=60, env=environment(self.eng.home, {}))
        assert done.returncode == 0, done.stderr.decode()
        return done.stdout.decode().strip()

    def shot_lines(self):
        with open(os.path.join(self.vault(), "shots.ledger"), "rb") as f:
            return f.read().splitlines()


def refusal(error):
    return error["code"], error["data"]["kind"], error["message"]


class RefusalTest(unittest.TestCase):
    def test_refusals_before_and_without_a_shot(self):
        with ConfirmSession() as s:
            self.assertEqual(refusal(s.result({"idea_id": IDEA})),
                             (-32070, "idea_not_found", "there is no idea with that id in this project"),
                             "no vault folder yet")
            bad = [
                ({"idea_id": IDEA, "wait_s": None}, "bad params: "),
                ({"idea_id": IDEA, "wait_s": -1}, "bad params: "),
                ({"idea_id": IDEA, "wait_s": 1.5}, "bad params: "),
                ({"wait_s": 0}, "bad params: missing field `idea_id`"),
                ({"idea_id": IDEA, "x": 1}, "bad params: unknown field `x`, expected `idea_id` or `wait_s`"),
                ({"idea_id": IDEA.upper()}, "idea_id must be 32 lowercase hex digits"),
                ({"idea_id": IDEA[:31]}, "idea_id must be 32 lowercase hex digits"),
                ([], "params must be an object"),
            ]
            for params, message in bad:
                with self.subTest(params=params):
                    code, kind, text = refusal(s.result(params))
                    self.assertEqual((code, kind), (-32602, "invalid_params"))
                    self.assertTrue(text.startswith(message), text)

            s.put("prices.csv", daily_csv(300))
            idea = s.register("prices.csv")["idea_id"]
            self.assertEqual(refusal(s.result({"idea_id": idea})),
                             (-32070, "no_shot", "this idea has no Confirm shot"))
            self.assertEqual(refusal(s.result({"idea_id": IDEA}))[1], "idea_not_found")


class ShotStatesTest(unittest.TestCase):
    def setUp(self):
        self.s = ConfirmSession()
        self.s.put("prices.csv", daily_csv(300))
        self.idea = self.s.register("prices.csv")["idea_id"]

    def tearDown(self):
        self.s.close()

    def test_a_shot_before_its_reply_time_answers_running_and_waits_as_asked(self):
        self.s.spend(-600)
        reply = self.s.result({"idea_id": self.idea})
        self.assertEqual(reply["status"], "running")
        self.assertEqual((reply["idea_id"], reply["shot"]), (self.idea, 1))
        self.assertIn(reply["reply_after_s"], range(590, 601))
        self.assertEqual(list(reply)[:3], ["status", "idea_id", "run_id"])
        self.assertNotIn("grade", reply)

        # A wait of 2 s: one progress notification at once, then the running view.
        self.s.next_id += 1
        started = time.monotonic()
        self.s.eng.request("confirm.result", id=self.s.next_id, params={"idea_id": self.idea, "wait_s": 2},
                           trust={"caller": "user", "root": self.s.root})
        first = self.s.eng.recv(timeout=30)
        self.assertEqual(first["method"], "$/progress")
        self.assertRegex(first["params"]["message"], r"^confirm running, reply by \d\d:\d\d UTC at the latest$")
        # The same deadline as a number: the start of the minute the text names.
        self.assertEqual(list(first["params"]), ["id", "message", "fraction", "reply_by_unix_s"])
        due = first["params"]["reply_by_unix_s"]
        self.assertEqual(due % 60, 0)
        self.assertEqual(first["params"]["message"][26:31], "%02d:%02d" % (due // 3600 % 24, due // 60 % 60))
        self.assertTrue(0 < due - time.time() <= 662, due - time.time())
        while (msg := self.s.eng.recv(timeout=30)).get("method") == "$/progress":
            pass
        self.assertGreaterEqual(time.monotonic() - started, 2)
        self.assertEqual(msg["result"]["status"], "running")
        self.assertEqual(len(self.s.shot_lines()), 1, "a running shot of another engine is not reaped")

        # The same idea asked from another project: its shot belongs elsewhere.
        other = os.path.join(self.s.eng.home, "other")
        os.mkdir(other)
        self.assertEqual(self.s.call("project.open", {"path": other}, trust={"caller": "user"})["path"], other)
        self.assertEqual(refusal(self.s.call("confirm.result", {"idea_id": self.idea},
                                             trust={"caller": "user", "root": other})),
                         (-32002, "project_changed", "this idea's Confirm shot belongs to another project"))

    def test_a_graded_first_sight_shot_is_settled_before_its_reply_time(self):
        self.s.spend(-600, "Promising")
        reply = self.s.result({"idea_id": self.idea})
        self.assertEqual(reply["grade"], "Promising")
        self.assertEqual((reply["idea_id"], reply["shot"]), (self.idea, 1))
        self.assertEqual(reply["seal"]["level"], "not_sealed")
        self.assertEqual(reply["discovery"], {"trials_counted": 0, "idea_tries": 0})
        self.assertNotIn("status", reply)
        self.assertEqual(len(self.s.shot_lines()), 2)

    def test_a_lost_shot_is_reaped_and_answered_settled(self):
        self.s.spend(301)
        reply = self.s.result({"idea_id": self.idea})
        self.assertEqual((reply["grade"], reply["shot"]), ("Not supported", 1))
        self.assertNotIn("reason", reply, "only an untested tail risk is a shown reason")
        lines = self.s.shot_lines()
        self.assertEqual(len(lines), 2)
        self.assertIn(b'"reason":"lease_lost"', lines[1])

    def test_a_lost_shot_that_cannot_be_reaped_is_stalled(self):
        self.s.spend(301)
        # A reader elsewhere keeps the chain from being written: reaping is busy.
        with open(os.path.join(self.s.vault(), "shots.lock"), "rb") as lock:
            fcntl.flock(lock, fcntl.LOCK_SH)
            reply = self.s.result({"idea_id": self.idea, "wait_s": 60}, timeout=60)
        self.assertEqual(reply["status"], "stalled")
        self.assertEqual((reply["idea_id"], reply["shot"]), (self.idea, 1))
        self.assertNotIn("reply_after_s", reply)
        self.assertEqual(len(self.s.shot_lines()), 1)


    def test_a_damaged_shots_chain_never_reads_as_no_shot(self):
        self.s.spend(-600)
        path = os.path.join(self.s.vault(), "shots.ledger")
        with open(path, "rb") as f:
            whole = f.read()

        def write(data):
            with open(path, "wb") as f:
                f.write(data)

        cases = [
            ("the spent line dropped", lambda: write(b""), "behind_anchor", "1 shot missing"),
            ("the chain deleted", lambda: os.remove(path), "behind_anchor", "1 shot missing"),
            ("a line corrupted", lambda: write(whole.replace(b'"status":"spent"', b'"status":"spun"')), "bad_record",
             "1 shot missing"),
        ]
        for what, damage, kind, missing in cases:
            with self.subTest(what):
                write(whole)
                damage()
                reply = self.s.result({"idea_id": self.idea})
                self.assertEqual(refusal(reply), (-32074, "vault_integrity",
                                                  "the shots chain is damaged, so Quorvel cannot tell whether this "
                                                  "idea's Confirm shot was spent"))
                got = reply["data"]["integrity"]
                self.assertIs(got["ok"], False)
                self.assertEqual(got["message"], "Shots chain edited outside Quorvel: " + missing)
                self.assertIn(kind, [p["kind"] for p in got["problems"]])
                self.assertTrue(all(p["detail"].startswith("the shots chain") for p in got["problems"]), got)
        write(whole)
        self.assertEqual(self.s.result({"idea_id": self.idea})["status"], "running")

    def test_a_shots_chain_cut_behind_its_anchor_never_reads_as_running(self):
        # Spent long ago and graded: a cut graded line is not a shot to wait
        # for, nor a lost one to grade again.
        self.s.spend(301, "Promising")
        path = os.path.join(self.s.vault(), "shots.ledger")
        lines = self.s.shot_lines()
        self.assertEqual(len(lines), 2)
        with open(path, "wb") as f:
            f.write(lines[0] + b"\n")
        reply = self.s.result({"idea_id": self.idea, "wait_s": 5})
        self.assertEqual(refusal(reply), (-32074, "vault_integrity",
                                          "the shots chain is damaged, so Quorvel cannot tell whether this "
                                          "idea's Confirm shot was graded"))
        got = reply["data"]["integrity"]
        self.assertIs(got["ok"], False)
        self.assertIn({"kind": "behind_anchor", "line": None,
                       "detail": "the shots chain seq 2: the file ends at seq 1; the anchor saw seq 2"},
                      got["problems"])
        self.assertEqual(self.s.shot_lines(), lines[:1], "nothing is written on the cut chain")

if __name__ == "__main__":
    unittest.main()
