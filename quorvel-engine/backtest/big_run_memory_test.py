"""A large backtest.run set stays within its memory: at 2.5 M cells (999
symbols x 2,520 bars) the engine's peak resident size beyond its inputs is
under 70 bytes a cell. What the engine holds for the run's data, the
strategy's table, the same-data comparisons and the scoring all count, so a
copy of every cell kept where none is needed shows here. Measured as
bench/big_run_bench.py measures it (qvtest/big_run.py)."""

import unittest

from qvtest.big_run import DATA, SMALL, input_bytes, make_project, peak_of, run_params
from qvtest.fence import needs
from qvtest.project_session import ProjectSession

SYMBOLS, BARS = 999, 2520
LIMIT = 70  # bytes a cell


class BigRun(ProjectSession):
    def run(self, data_path):
        trust = {"caller": "user", "root": self.root, "expected_sha256": None, "module_sha256": None,
                 "runtime_outside_project": False}
        self.next_id += 1
        self.eng.request("backtest.run", id=self.next_id, trust=trust, params=run_params(data_path))
        while True:
            msg = self.eng.recv(timeout=600)
            if msg.get("method") != "$/progress":
                assert "result" in msg, msg
                return msg["result"]


class BigRunMemory(unittest.TestCase):
    @needs()
    def test_a_large_run_peaks_under_70_bytes_a_cell_beyond_its_inputs(self):
        with BigRun() as s:
            make_project(s.root, SYMBOLS, BARS)
            # The sandbox self-test, the runtime probe and a first dataset in
            # the ledger folder, so the large run compares with one.
            s.run(SMALL)
            reply, peak = peak_of(s.eng, s.root, lambda: s.run(DATA))
            self.assertEqual((reply["data_path"], reply["n_obs"] > 0), (DATA, True))
            cells = SYMBOLS * BARS
            beyond = (peak - input_bytes(s.root, SYMBOLS, BARS)) / cells
            self.assertLess(beyond, LIMIT, f"{beyond:.1f} B a cell beyond the inputs at {cells:,} cells")


if __name__ == "__main__":
    unittest.main()
