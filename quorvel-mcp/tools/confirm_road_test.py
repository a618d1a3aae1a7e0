"""The confirmation of an idea as an agent drives it with the official MCP
client, through quorvel-mcp and the real engine: register the idea, backtest
it and confirm it, the shot spent once however often it is asked; a graded
shot read with its seal and hint; a shot whose owner is gone and that cannot
be settled shown stalled. The graded and the lost shot are spent in the
per-user shots chain by qv-shot-fixture, as a confirm in another process
would: a shot's own run on real data takes longer than a test."""
import fcntl
import json
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from qvtest.engine import BUILD_DIR, in_home
from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured
from qvtest.unprivileged import environment

SHOT_FIXTURE = os.path.join(BUILD_DIR, "bin", "qv-shot-fixture")
HOLD = "def strategy(df):\n    return df[['close']] * 0.0 + 0.5\n"
# Holds as HOLD does, but its runs near the end of the data, which only the
# shot's reruns see, outlast the first wait however fast the machine is.
SLOW_AT_THE_END = ("import time\n\ndef strategy(df):\n    if len(df) > %d:\n        time.sleep(40)\n"
                   "    return df[['close']] * 0.0 + 0.5\n")
REASON = "Holding half the book through noise earns the drift of the asset, nothing more."


def daily_csv(bars, seed):
    rng, price, lines = random.Random(seed), 100.0, ["date,close"]
    for i in range(bars):
        price *= 1 + rng.gauss(0.0003, 0.01)
        lines.append("%04d-%02d-%02d,%.6f" % (2020 + i // 336, 1 + i // 28 % 12, 1 + i % 28, price))
    return "\n".join(lines) + "\n"


def project(files):
    root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
    for name, text in files.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    return root


def shot_lines(session):
    path = os.path.join(session.home, ".config", "quorvel", "vault", "shots.ledger")
    with open(path, "rb") as f:
        return f.read().splitlines()


class ConfirmRoadTest(unittest.TestCase):
    def session(self, files, **env):
        root = project(files)
        self.addCleanup(shutil.rmtree, root, True)
        session = McpSession(engine="real", cwd=root, env=dict({"QUORVEL_MCP_PINNED_ROOT": root}, **env))
        self.addCleanup(session.close)
        return root, session

    def sent(self, session, *methods):
        with open(os.path.join(session.dir, "received.log")) as f:
            return [m["method"] for m in map(json.loads, f) if m.get("method") in methods]

    def spent_idea(self, seed, *fixture_args):
        """A session whose project holds one registered idea, its shot spent by
        a process that is gone (qv-shot-fixture with these arguments)."""
        root, session = self.session({"prices.csv": daily_csv(300, seed=seed)})
        _, registered = session.sdk("tools", calls=[
            ["lab_open_project", {"path": root}],
            ["lab_register_idea", {"data_path": "prices.csv", "title": "Spent elsewhere", "reason": REASON}]])["calls"]
        idea = structured(registered)["result"]["idea_id"]
        spent = subprocess.run(in_home(session.home, [SHOT_FIXTURE, root, *fixture_args]), capture_output=True,
                               timeout=60, env=environment(session.home, {}))
        self.assertEqual(spent.returncode, 0, spent.stderr)
        self.assertEqual(spent.stdout.decode().strip(), idea)
        return session, idea

    @needs()
    def test_an_idea_confirmed_once_runs_and_a_second_confirm_spends_nothing(self):
        # The shot's last reruns outlast the first wait, which ends running at its
        # deadline; by the second the shot may have been graded.
        bars = 600
        root, session = self.session({"prices.csv": daily_csv(bars, seed=5), "hold.py": SLOW_AT_THE_END % (bars - 3)},
                                     QUORVEL_CONFIRM_WAIT_S="30")
        out = session.sdk("tools", progress=True, calls=[
            ["lab_open_project", {"path": root}],
            ["lab_register_idea", {"data_path": "prices.csv", "title": "Half held", "reason": REASON}],
            ["lab_backtest", {"file": "hold.py", "entry": "strategy", "data_path": "prices.csv", "idea": "$idea"}],
            ["lab_confirm", {"idea": "$idea", "run": "$run"}],
            ["lab_confirm", {"idea": "$idea", "run": "$run"}],
        ])
        _, registered, backtest, confirmed, again = [structured(c) for c in out["calls"]]
        idea = registered["result"]["idea_id"]
        run = backtest["result"]["runs"][0]["run_id"]
        self.assertIs(backtest["result"]["runs"][0]["held_back"], True, backtest)
        result = confirmed["result"]
        self.assertEqual((result["status"], result["idea_id"], result["run_id"], result["shot"]),
                         ("running", idea, run, 1), confirmed)
        self.assertGreater(result["reply_after_s"], 0)
        self.assertEqual((confirmed["next"]["step"], confirmed["next"]["tool"]), ("wait", "lab_confirm_result"))
        result = again["result"]
        self.assertEqual((result["idea_id"], result["run_id"], result["shot"]), (idea, run, 1), again)
        self.assertTrue(result.get("status") == "running" or "grade" in result, again)
        self.assertEqual(out["progress"][3][0], "confirm running")
        self.assertRegex(out["progress"][3][1], r"^confirm running, reply by \d\d:\d\d UTC at the latest$")
        # The notes count the shot's reruns (one for each step through the held-back half), never seconds.
        totals = {total for _, total, _ in out["points"][3] + out["points"][4]} - {None}
        self.assertEqual(len(totals), 1, out["points"][3:5])
        self.assertLessEqual(totals.pop(), bars // 2)
        self.assertEqual(self.sent(session, "confirm.start", "confirm.run"), ["confirm.start"])
        spent = [json.loads(line) for line in shot_lines(session)]
        spent = [(line["idea_id"], line["shot"]) for line in spent if line["status"] == "spent"]
        self.assertEqual(spent, [(idea, 1)])

    @needs()
    def test_a_graded_shot_is_read_with_its_seal_and_hint(self):
        session, idea = self.spent_idea(7, "-600", "Not supported")
        run = "0" * 32  # the idea's shot is answered whatever run is named
        out = session.sdk("tools", calls=[["lab_confirm", {"idea": idea, "run": run}],
                                          ["lab_confirm_result", {"idea": idea}]])
        confirmed, read = [structured(c) for c in out["calls"]]
        result = confirmed["result"]
        self.assertEqual((result["idea_id"], result["shot"], result["grade"]), (idea, 1, "Not supported"), confirmed)
        self.assertEqual(result["seal"]["level"], "not_sealed")
        self.assertIsInstance(result["seal"]["breaks"], list)
        self.assertEqual((confirmed["next"]["step"], confirmed["next"]["tool"]),
                         ("visible_check_only", "lab_register_idea"))
        self.assertEqual(read, confirmed)
        self.assertEqual(self.sent(session, "confirm.start", "confirm.run"), [])
        self.assertEqual(len(shot_lines(session)), 2, "the fixture's spent and graded lines only")

    @needs()
    def test_a_shot_that_cannot_be_settled_shows_stalled(self):
        session, idea = self.spent_idea(6, "301")
        # A reader elsewhere keeps the shots chain from being written: the lost shot cannot be reaped.
        lock_path = os.path.join(session.home, ".config", "quorvel", "vault", "shots.lock")
        with open(lock_path, "rb") as lock:
            fcntl.flock(lock, fcntl.LOCK_SH)
            [raw] = session.sdk("tools", calls=[["lab_confirm_result", {"idea": idea}]])["calls"]
        reply = structured(raw)
        self.assertEqual((reply["result"]["status"], reply["result"]["idea_id"], reply["result"]["shot"]),
                         ("stalled", idea, 1), reply)
        self.assertNotIn("reply_after_s", reply["result"])
        self.assertEqual((reply["next"]["step"], reply["next"]["tool"]), ("stop", None))


if __name__ == "__main__":
    unittest.main()
