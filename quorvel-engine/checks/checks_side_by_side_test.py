"""The check runs of verdict.checks run side by side: an engine that runs one
worker at a time (QUORVEL_RUN_WORKERS=1) and one that runs several give the
same verdict and the same progress notices, in the same order, for a clean
strategy, one that fails on every cut of its data and one whose past
positions change when data is added. The replay of the recorded run goes
beside the reruns, and all of them together never run more workers than
QUORVEL_RUN_WORKERS allows."""

import re
import unittest

from qvtest.check_session import CheckSession, prices_csv
from qvtest.fence import needs
from qvtest.workers import MostWorkers, most_at_once

CLEAN = ("def strategy(df, lookback=10):\n"
         "    signal = df['close'].pct_change(lookback) > 0\n"
         "    return signal.astype('float64').to_frame('close')\n")
# Runs on the whole data only.
WHOLE_ONLY = ("def strategy(df):\n"
              "    if len(df) < 130:\n"
              "        raise ValueError('too short')\n"
              "    return df[['close']] * 0.0 + 0.5\n")
# Each bar's weight follows the last close of the data the run was given.
PEEKS = ("def strategy(df):\n"
         "    last = float(df['close'].to_numpy()[-1])\n"
         "    return (df[['close']] > last).astype('float64')\n")
# Slow on the whole data only (the replay and the full runs), so that the
# replay is seen beside them; the cuts end at once.
SLOW_SECONDS = 1.0
SLOW_WHOLE = ("import time\n"
              "def strategy(df):\n"
              "    if len(df) >= 130:\n"
              "        time.sleep(%r)\n"
              "    return df[['close']] * 0.0 + 0.5\n" % SLOW_SECONDS)
WORKERS = 4


@needs("bwrap")  # without no_ask the gate admits the checks only under bubblewrap
class SideBySideChecksTest(unittest.TestCase):
    def test_the_same_verdicts_one_at_a_time_and_side_by_side(self):
        got = {}
        for workers in (1, WORKERS):
            s = CheckSession(env={"QUORVEL_RUN_WORKERS": str(workers)})
            self.addCleanup(s.close)
            s.put("spy.csv", prices_csv(130))
            verdicts = []
            for name, code in (("clean.py", CLEAN), ("whole.py", WHOLE_ONLY), ("peeks.py", PEEKS)):
                s.put(name, code)
                run_id = s.record(name, "spy.csv")
                with MostWorkers(s.eng.proc.pid) as seen:
                    [(reply, progress)] = s.verdicts([run_id])
                self.assertIn("rows", reply, reply)
                # The cut bars come from each home's own cut key.
                progress = [re.sub(r"cut at bar \d+", "cut at bar N", m) for m in progress]
                verdicts.append(([(r["name"], r["status"], r["label"]) for r in reply["rows"]], progress, seen.most))
            got[workers] = verdicts
        for (rows_one, progress_one, most_one), (rows_many, progress_many, most_many) in zip(got[1], got[WORKERS]):
            self.assertEqual(rows_many, rows_one)
            self.assertEqual(progress_many, progress_one)
            self.assertEqual(most_one, 1)
        statuses = [{name: status for name, status, _ in rows} for rows, _, _ in got[1]]
        self.assertEqual((statuses[0]["determinism"], statuses[0]["future-change"]), ("pass", "pass"))
        self.assertEqual(statuses[1]["determinism"], "pass")
        self.assertNotIn(statuses[1]["future-change"], ("pass", "fail"))
        self.assertEqual((statuses[2]["determinism"], statuses[2]["future-change"]), ("pass", "fail"))
        # The clean run's fourteen cuts ran beside each other.
        self.assertGreater(got[WORKERS][0][2], 1)

    def test_the_replay_runs_beside_the_reruns_within_the_worker_cap(self):
        for cap in (2, WORKERS):
            s = CheckSession(env={"QUORVEL_RUN_WORKERS": str(cap)})
            self.addCleanup(s.close)
            s.put("spy.csv", prices_csv(130))
            s.put("slow.py", SLOW_WHOLE)
            run_id = s.record("slow.py", "spy.csv")
            with MostWorkers(s.eng.proc.pid) as seen:
                [(reply, _)] = s.verdicts([run_id])
            self.assertIn("rows", reply, reply)
            statuses = {r["name"]: r["status"] for r in reply["rows"]}
            self.assertEqual((statuses["determinism"], statuses["future-change"]), ("pass", "pass"), cap)
            # The replay and the three full runs, the slow ones.
            slow = seen.lasting(SLOW_SECONDS / 2)
            self.assertGreaterEqual(len(slow), 4, (cap, slow))
            replay, full = slow[0], slow[1:]
            self.assertTrue(any(first <= replay[1] for first, _ in full), (cap, slow))
            self.assertLessEqual(most_at_once(slow), cap, (cap, slow))


if __name__ == "__main__":
    unittest.main()
