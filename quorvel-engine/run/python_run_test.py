"""python.run over JSON-RPC: a strategy of the open project run in the worker."""

import hashlib
import os
import unittest

from qvtest.engine import EngineProcess
from qvtest.fence import BACKENDS

STRATEGY = """import pandas as pd

def strategy(df):
    print("rows", len(df))
    return df[["AAA"]] * 0 + 0.5
"""


class PythonRun(unittest.TestCase):
    def setUp(self):
        self.eng = EngineProcess().start()
        self.root = os.path.realpath(os.path.join(self.eng.home, "proj"))
        os.mkdir(self.root)
        with open(os.path.join(self.root, "prices.csv"), "w") as f:
            f.write("timestamp,AAA,BBB\n2024-01-02,1,2\n2024-01-03,3,4\n")
        with open(os.path.join(self.root, "s.py"), "w") as f:
            f.write(STRATEGY)
        self.next_id = 0

    def tearDown(self):
        self.eng.close()

    def call(self, method, params, trust=None):
        self.next_id += 1
        if trust is None:
            trust = {"caller": "user", "root": self.root, "runtime_outside_project": True,
                     "expected_sha256": hashlib.sha256(STRATEGY.encode()).hexdigest()}
        self.eng.request(method, id=self.next_id, params=params, trust=trust)
        messages = []
        while True:
            m = self.eng.recv(timeout=120)
            if m.get("method") == "$/progress":
                messages.append(m["params"]["message"])
                continue
            return m, messages

    def open(self):
        reply, _ = self.call("project.open", {"path": self.root}, trust={"caller": "user"})
        self.assertIn("result", reply, reply)

    def test_a_run_answers_the_weights_preview_with_its_progress(self):
        self.open()
        reply, progress = self.call("python.run", {"file": "s.py", "entry": "strategy", "data_path": "prices.csv",
                                                   "no_ask": False, "preview_rows": 1})
        self.assertIn("result", reply, reply)
        result = reply["result"]
        members = ["weights_path", "rows", "columns", "columns_total", "columns_truncated", "preview", "input_rows",
                   "python_ms", "wall_ms", "stdout", "stderr"]
        # Where the machine gives the sandbox, the reviewed run is fenced by
        # its strongest backend, and the reply says which.
        if BACKENDS:
            members.append("fence")
            self.assertEqual(result["fence"], "bwrap" if "bwrap" in BACKENDS else "landlock")
        self.assertEqual(list(result), members)
        self.assertEqual(progress, ["finding Python runtime", "starting Python worker", "running user code",
                                    "reading weights"])
        self.assertEqual((result["rows"], result["columns_total"], result["input_rows"]), (2, 2, 2))
        self.assertEqual([c["name"] for c in result["columns"]], ["timestamp", "AAA"])
        self.assertEqual(len(result["preview"]), 1)
        self.assertEqual(result["preview"][0][1], 0.5)
        self.assertEqual(result["stdout"], "rows 2\n")
        self.assertTrue(result["weights_path"].startswith(os.path.join(self.root, ".quorvel", "cache")))

    def test_refusals(self):
        base = {"file": "s.py", "entry": "strategy", "data_path": "prices.csv", "no_ask": False}
        reply, _ = self.call("python.run", base)
        self.assertEqual(reply["error"]["data"]["kind"], "no_project")
        self.open()
        cases = [
            (dict(base, timeout_ms=0), -32602, "timeout_ms must be 1..=86400000"),
            (dict(base, preview_rows=1001), -32602, "preview_rows must be at most 1000"),
            (dict(base, params={}), -32602, None),
            (dict(base, input="Pandas"), -32602, None),
            (dict(base, entry="missing"), -32011, 'entry function "missing" not found in s.py'),
            (dict(base, data_path="gone.csv"), -32602, "invalid input: data file not found: gone.csv"),
        ]
        for params, code, message in cases:
            with self.subTest(params=params):
                reply, _ = self.call("python.run", params)
                self.assertEqual(reply["error"]["code"], code, reply)
                if message is not None:
                    self.assertEqual(reply["error"]["message"], message)

    def test_the_strategy_reads_the_file_as_the_engine_loads_it(self):
        self.open()
        with open(os.path.join(self.root, "eu.csv"), "w") as f:
            f.write("Date;AAA\n13.01.2024;1,5\n14.01.2024;2\n")
        with open(os.path.join(self.root, "either.csv"), "w") as f:
            f.write("date,AAA\n01/02/2024,1\n")
        reply, _ = self.call("python.run", {"file": "s.py", "entry": "strategy", "data_path": "eu.csv",
                                            "no_ask": False})
        self.assertIn("result", reply, reply)
        self.assertEqual([c["name"] for c in reply["result"]["columns"]], ["Date", "AAA"])
        self.assertEqual(reply["result"]["preview"][0][0], "2024-01-13 00:00:00.000000000")
        reply, _ = self.call("python.run", {"file": "s.py", "entry": "strategy", "data_path": "either.csv",
                                            "no_ask": False})
        self.assertEqual(reply["error"]["message"],
                         "could not read data file: ValueError: Dates like 01/02/2024 could be 1 Feb or 2 Jan; "
                         "pick day-first or month-first (first date: 01/02/2024).")


if __name__ == "__main__":
    unittest.main()
