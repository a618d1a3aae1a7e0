"""A grid whose set fails: when it is the first set, the request's error
names it (its number and parameters); and the sets after a failed set stop
as soon as its failure is known, while the sets before it still run."""

import time
import unittest

from qvtest.fence import needs
from qvtest.project_session import ProjectSession
from qvtest.workers import worker_pids
from grid_side_by_side_test import prices_csv

# Set k: 0 takes its time (it fails too when `slow_fails`), 2 fails at
# once, 3 and later would take half a minute each.
STRATEGY = ("import time\n"
            "\n"
            "def strategy(prices, k=0, slow_fails=0):\n"
            "    if k == 0:\n"
            "        time.sleep(8)\n"
            "        if slow_fails:\n"
            "            raise ValueError('set zero gives up')\n"
            "    if k == 2:\n"
            "        raise ValueError('set two fails')\n"
            "    if k >= 3:\n"
            "        time.sleep(30)\n"
            "    return prices * 0.0 + 0.25\n")


class FailingGrid(ProjectSession):
    def __init__(self):
        super().__init__(env={"QUORVEL_RUN_WORKERS": "4"})
        self.put("sets.py", STRATEGY)
        self.put("prices.csv", prices_csv())

    def send_grid(self, grid):
        self.next_id += 1
        trust = {"caller": "user", "root": self.root, "expected_sha256": None, "module_sha256": None,
                 "runtime_outside_project": False}
        self.eng.request("backtest.run", id=self.next_id, trust=trust,
                         params={"file": "sets.py", "entry": "strategy", "data_path": "prices.csv", "grid": grid,
                                 "no_ask": False})

    def answer(self):
        while True:
            msg = self.eng.recv(timeout=300)
            if msg.get("method") != "$/progress":
                assert msg["id"] == self.next_id, msg
                return msg


class GridFailure(unittest.TestCase):
    def setUp(self):
        self.s = FailingGrid()
        self.addCleanup(self.s.close)

    @needs()
    def test_the_sets_after_a_failed_set_stop_while_the_ones_before_it_run(self):
        self.s.send_grid({"k": [0, 1, 2, 3, 4, 5]})
        # Set 2 fails within a few seconds; set 0 sleeps for 8: from then on
        # set 0's worker is the only one, as no set after 2 may count.
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(len(worker_pids(self.s.eng.proc.pid)), 1)
        reply = self.s.answer()["result"]
        self.assertEqual(reply["stopped"], "error")
        self.assertEqual([("run_id" in r, r.get("params")) for r in reply["runs"]],
                         [(True, {"k": 0}), (True, {"k": 1}), (False, {"k": 2})])
        self.assertIn("set two fails", reply["runs"][2]["error"]["message"])

    @needs()
    def test_a_first_set_that_fails_is_named_in_the_error(self):
        self.s.send_grid({"k": [0, 1, 3], "slow_fails": [1]})
        error = self.s.answer()["error"]
        self.assertEqual((error["code"], error["data"]["kind"]), (-32011, "user_exception"))
        self.assertEqual(error["message"], 'parameter set 1 of 3 ({"k":0,"slow_fails":1}) failed: '
                                           "ValueError in user code (call): set zero gives up")
        self.assertEqual((error["data"]["set"], error["data"]["params"]), (1, {"k": 0, "slow_fails": 1}))


if __name__ == "__main__":
    unittest.main()
