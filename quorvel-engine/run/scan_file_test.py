"""sentinel.scan over JSON-RPC against the real engine: the read and its
cap, the UTF-8 check, the review's report and whether it blocks a run."""

import hashlib
import unittest

from qvtest.project_session import ProjectSession

CLEAN = "import pandas as pd\n\nLOOKBACK = 20\n\ndef weights(data):\n    return data.close * 0\n"


class SentinelScanTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ProjectSession()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def scan(self, file):
        return self.s.call("sentinel.scan", {"file": file})

    def test_refusals(self):
        self.s.put("latin1.py", b"x = '\xe9'\n")
        self.s.put("big.py", b"#" * (6 * 1024 * 1024))
        self.s.put("long.py", "x = 1\n" * (3 * 1024 * 1024 // 6))
        cases = [
            ("latin1.py", -32602, "not UTF-8 text: latin1.py", {"kind": "invalid_params", "path": "latin1.py"}),
            ("big.py", -32003, "big.py is larger than 5242880 bytes",
             {"kind": "too_large", "path": "big.py", "limit": 5242880}),
            ("missing.py", -32602, "file not found: missing.py", {"kind": "not_found", "path": "missing.py"}),
        ] + [(path, -32602, path + " is in a folder only Quorvel reads", {"kind": "engine_owned", "path": path})
             for path in (".quorvel/project.json", ".quorvel/journal/journal.jsonl", "./.quorvel/project.json")]
        for file, code, message, data in cases:
            with self.subTest(file=file):
                self.assertEqual(self.scan(file), {"code": code, "message": message, "data": data})
        not_checked = self.scan("long.py")
        self.assertEqual((not_checked["code"], not_checked["data"]),
                         (-32030, {"kind": "sentinel_blocked", "reason": "not_checked"}))
        self.assertTrue(not_checked["message"].startswith("Sentinel could not check long.py: source too large"),
                        not_checked["message"])

    def test_a_clean_file(self):
        self.s.put("clean.py", CLEAN)
        got = self.scan("clean.py")
        self.assertEqual(list(got), ["findings", "params", "structureHash", "sha256", "blocking", "suppressed_errors"])
        self.assertEqual(got["sha256"], hashlib.sha256(CLEAN.encode()).hexdigest())
        self.assertEqual(got["params"], {"LOOKBACK": 20})
        self.assertEqual(len(got["structureHash"]), 64)
        self.assertEqual((got["blocking"], got["suppressed_errors"]), (False, 0))
        self.assertFalse([f for f in got["findings"] if f["severity"] == "error"], got["findings"])

    def test_a_syntax_error_blocks(self):
        self.s.put("broken.py", "def weights(data:\n    return 1\n")
        got = self.scan("broken.py")
        self.assertEqual(list(got), ["findings", "params", "structureHash", "syntaxError", "syntaxErrorAt", "sha256",
                                     "blocking", "suppressed_errors"])
        self.assertEqual((got["syntaxError"], got["blocking"]), (True, True))
        # Where CPython's SyntaxError places it: the bracket left open.
        self.assertEqual(got["syntaxErrorAt"], {"line": 1, "col": 12, "message": "'(' was never closed"})

    def test_any_name_the_read_accepts_is_reviewed_as_python(self):
        self.s.put("notes.txt", "N = 3\n")
        got = self.scan("notes.txt")
        self.assertEqual((got["params"], got["blocking"]), ({"N": 3}, False))

    def test_parameters_by_kind(self):
        self.s.put("params.py", "A = 1.5\nB = 'x'\nE = -3\nC = " + "9" * 30 + "\n")
        self.assertEqual(self.scan("params.py")["params"], {"A": 1.5, "B": "x", "E": -3, "C": "9" * 30})


if __name__ == "__main__":
    unittest.main()
