"""The sets of a grid run side by side: the same requests to an engine that
runs one worker at a time (QUORVEL_RUN_WORKERS=1) and to one that runs
several give the same replies, progress notices, journal, returns files and
trial ledger, up to the run ids and times that differ from run to run; a set
that fails in the middle, and a cancellation mid-grid, leave nothing of the
sets after it."""

import glob
import json
import os
import re
import shutil
import tempfile
import time
import unittest

from qvtest.fence import needs
from qvtest.project_session import ProjectSession
from qvtest.workers import MostWorkers, worker_pids, zygote_pids

# Each set holds one symbol by its own lookback's momentum, so every set's
# numbers differ; `fail` names a lookback that raises, `pause` slows a set so
# that runs overlap (only the set of lookback `slow` when that is given).
STRATEGY = ("import time\n"
            "\n"
            "def strategy(prices, lookback=2, pause=0.0, fail=0, slow=0):\n"
            "    if lookback == fail:\n"
            "        raise ValueError('boom')\n"
            "    time.sleep(pause if slow in (0, lookback) else 0.0)\n"
            "    momentum = prices.pct_change(lookback, fill_method=None)\n"
            "    weights = (momentum.rank(axis=1, ascending=False) <= 1).astype('float64')\n"
            "    return weights.fillna(0.0)\n")
WORKERS = 4


def prices_csv(bars=60, symbols=3):
    lines = ["date," + ",".join("S%d" % j for j in range(symbols))]
    for d in range(bars):
        day = time.strftime("%Y-%m-%d", time.gmtime(1704067200 + 86400 * d))
        lines.append(day + "," + ",".join("%.4f" % (100 + ((d * (j + 3)) % 17) - j + d * 0.1 * (j - 1))
                                          for j in range(symbols)))
    return "\n".join(lines) + "\n"


class Grid(ProjectSession):
    """A project with the strategy and its data, in an engine with its own
    temporary folder and worker count."""

    def __init__(self, workers):
        self.tmp = tempfile.mkdtemp(prefix="qv-tmp-")
        super().__init__(env={"QUORVEL_RUN_WORKERS": str(workers), "TMPDIR": self.tmp})
        self.put("grid.py", STRATEGY)
        self.put("prices.csv", prices_csv())
        self.workers_seen = 0  # in the last request

    def close(self):
        super().close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def trust(self):
        return {"caller": "user", "root": self.root, "expected_sha256": None, "module_sha256": None,
                "runtime_outside_project": False}

    def grid(self, grid, cancel_after=None):
        """(answer, [(message, fraction)]); sends $/cancel once the notice
        `cancel_after` has come. Keeps the most workers seen at once."""
        self.next_id += 1
        rid = self.next_id
        params = {"file": "grid.py", "entry": "strategy", "data_path": "prices.csv", "grid": grid, "no_ask": False}
        with MostWorkers(self.eng.proc.pid) as seen:
            self.eng.request("backtest.run", id=rid, params=params, trust=self.trust())
            progress = []
            while True:
                msg = self.eng.recv(timeout=300)
                if msg.get("method") != "$/progress":
                    break
                progress.append((msg["params"]["message"], msg["params"]["fraction"]))
                if msg["params"]["message"] == cancel_after:
                    self.eng.send({"jsonrpc": "2.0", "method": "$/cancel", "params": {"id": rid}})
        self.workers_seen = seen.most
        assert msg["id"] == rid, msg
        return msg.get("result", msg.get("error")), progress

    def workers(self):
        return worker_pids(self.eng.proc.pid)

    def left_in_tmp(self):
        """What the temporary folder holds beside the zygote's own folder,
        which lives with the engine and holds nothing between runs."""
        zygotes = [os.readlink("/proc/%d/cwd" % pid) for pid in zygote_pids(self.eng.proc.pid)]
        for folder in zygotes:
            assert os.listdir(folder) == [], folder
        return sorted(n for n in os.listdir(self.tmp) if os.path.join(self.tmp, n) not in zygotes)

    def files(self):
        """What the runs left, with what differs from run to run taken out:
        the journal and the trial ledger line by line without their times,
        links and nonces, the run ids numbered in journal order, the returns
        and other ledger files as bytes, and what is left in the cache and
        temporary folders."""
        journal = os.path.join(self.root, ".quorvel", "journal")
        ledger = os.path.join(self.eng.home, ".config", "quorvel", "ledger")
        lines = {}
        for path in [os.path.join(journal, "journal.jsonl")] + sorted(glob.glob(os.path.join(ledger, "*.jsonl"))):
            with open(path) as f:
                lines[os.path.basename(path)] = [{k: v for k, v in json.loads(line).items() if k not in VARYING}
                                                 for line in f]
        ids = [line["run_id"] for line in lines["journal.jsonl"] if "run_id" in line]
        out = {"lines": lines, "returns": []}
        for run_id in ids:
            with open(os.path.join(journal, "returns", run_id + ".parquet"), "rb") as f:
                out["returns"].append(f.read().hex())
        out["returns files"] = len(os.listdir(os.path.join(journal, "returns")))
        for path in sorted(p for p in glob.glob(os.path.join(ledger, "*")) if not p.endswith((".jsonl", ".lock"))):
            with open(path, "rb") as f:
                out[os.path.basename(path)] = f.read().hex()
        out["cache"] = sorted(os.listdir(os.path.join(self.root, ".quorvel", "cache")))
        out["tmp"] = self.left_in_tmp()
        return masked(out, ids, self.tmp)


# Members of journal and ledger lines that differ from run to run: times,
# the links of the chain, random nonces.
VARYING = {"ts", "prev", "head_nonce", "nonce", "rec_unix"}


def masked(value, ids, tmp):
    """`value` as JSON text with the run ids numbered and the request's run
    folders (named by process and time; under bubblewrap a warm run's lie in
    its zygote's own folder) and its grid time blanked."""
    text = json.dumps(value, sort_keys=True)
    for k, run_id in enumerate(ids):
        text = text.replace(run_id, "run%d" % k)
    text = re.sub(re.escape(tmp) + r"(?:/quorvel-run-[0-9a-z-]+)+", "RUNDIR", text)
    return text


def run_ids(reply):
    return [r["run_id"] for r in reply.get("runs", [reply]) if "run_id" in r]


@needs()
class SideBySideTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.one, cls.many = Grid(1), Grid(WORKERS)

    @classmethod
    def tearDownClass(cls):
        cls.one.close()
        cls.many.close()

    def both(self, grid):
        got = []
        for s in (self.one, self.many):
            reply, progress = s.grid(grid)
            got.append((masked(reply, run_ids(reply), s.tmp), progress, s.files()))
        return got

    def test_a_grid_gives_the_same_replies_and_files(self):
        # The first set is the slowest: the sets after it have run by the time
        # it has, and are recorded together with it (the first recording on
        # this data, which also ties the data's ledger).
        grid = {"lookback": [1, 2, 3, 4, 5, 6, 7, 8], "pause": [1.5], "slow": [1]}
        (reply_one, progress_one, files_one), (reply_many, progress_many, files_many) = self.both(grid)
        self.assertEqual(reply_many, reply_one)
        self.assertEqual(progress_many, progress_one)
        self.assertEqual(files_many, files_one)
        reply = json.loads(reply_one)
        self.assertIsNone(reply["stopped"])
        self.assertEqual([r["trial_no"] for r in reply["runs"]], list(range(1, 9)))
        self.assertEqual([r["trials_counted"] for r in reply["runs"]], list(range(1, 9)))
        self.assertEqual([m for m, f in progress_one if f is not None],
                         ["parameter set %d of 8" % (i + 1) for i in range(8)])
        self.assertEqual((self.one.workers_seen, self.many.workers_seen > 1), (1, True))
        for s in (self.one, self.many):
            self.assertTrue(s.call("journal.summary")["integrity"]["ok"])

    def test_a_grid_runs_as_many_workers_at_once_as_its_budget_and_no_more(self):
        # Twelve slow sets: the engine's threads outnumber its workers, so
        # that a set's weights are scored while the next worker runs, but
        # never more workers run than the budget holds.
        grid = {"lookback": list(range(41, 53)), "pause": [0.4]}
        (reply_one, progress_one, files_one), (reply_many, progress_many, files_many) = self.both(grid)
        self.assertEqual(reply_many, reply_one)
        self.assertEqual(progress_many, progress_one)
        self.assertEqual(files_many, files_one)
        self.assertEqual((self.one.workers_seen, self.many.workers_seen), (1, WORKERS))

    def test_a_set_that_fails_in_the_middle_leaves_nothing_of_the_sets_after_it(self):
        # Set 3 fails at once; the sets after it have started beside it.
        grid = {"lookback": [11, 12, 13, 14, 15, 16, 17], "pause": [0.5], "fail": [13]}
        (reply_one, progress_one, files_one), (reply_many, progress_many, files_many) = self.both(grid)
        self.assertEqual(reply_many, reply_one)
        self.assertEqual(progress_many, progress_one)
        self.assertEqual(files_many, files_one)
        reply = json.loads(reply_one)
        self.assertEqual(reply["stopped"], "error")
        self.assertEqual([r["params"]["lookback"] for r in reply["runs"]], [11, 12, 13])
        self.assertEqual(reply["runs"][2]["error"]["data"]["kind"], "user_exception")
        self.assertEqual(self.many.workers(), [])

    def test_a_cancelled_grid_records_whole_sets_only(self):
        s = Grid(WORKERS)
        self.addCleanup(s.close)
        reply, progress = s.grid({"lookback": list(range(21, 33)), "pause": [0.5]}, cancel_after="parameter set 3 of 12")
        self.assertEqual(s.workers(), [], "every worker is stopped by the time of the answer")
        self.assertEqual(reply["stopped"], "cancelled", reply)
        recorded = run_ids(reply)
        self.assertGreaterEqual(len(recorded), 2)
        self.assertLess(len(recorded), 12)
        # Whole sets in set order, then at most the set that the cancellation cut.
        entries = reply["runs"]
        self.assertEqual([e["params"]["lookback"] for e in entries], list(range(21, 21 + len(entries))))
        self.assertTrue(all("run_id" in e for e in entries[:len(recorded)]))
        for e in entries[len(recorded):]:
            self.assertEqual(e["error"]["data"]["kind"], "cancelled", e)
        listed = s.call("journal.list", {"limit": 200})["runs"]
        self.assertEqual(sorted(r["run_id"] for r in listed), sorted(recorded))
        trials = []
        for path in glob.glob(os.path.join(s.eng.home, ".config", "quorvel", "ledger", "*.jsonl")):
            with open(path) as f:
                trials += [line for line in map(json.loads, f) if line.get("kind") == "trial"]
        self.assertEqual(len(trials), len(recorded))
        self.assertEqual(sum(1 for m, f in progress if f is not None), len(entries))
        self.assertEqual(s.left_in_tmp(), [])
        self.assertEqual([n for n in os.listdir(os.path.join(s.root, ".quorvel", "cache")) if n.endswith(".arrow")], [])
        self.assertTrue(s.call("journal.summary")["integrity"]["ok"])


if __name__ == "__main__":
    unittest.main()
