"""forward.open over JSON-RPC against the real engine: the reading of its
params, and the commitment check in front of the ledger line."""

import hashlib
import os
import unittest

from qvtest.engine import EngineProcess

TAG = b"quorvel-fwd-v1"
NONCE = os.urandom(32)
NAMES = "`commit`, `fwd_nonce`, `raw_line`, `pinned_sha256`, `entry`, `params`, `grid`"


def commitment(line_bytes, nonce=NONCE):
    return hashlib.sha256(TAG + nonce + line_bytes).hexdigest()


def request(commit, raw_line, **extra):
    params = {"commit": commit, "fwd_nonce": NONCE.hex(), "raw_line": raw_line, "pinned_sha256": {},
              "entry": "weights", "params": {}}
    params.update(extra)
    return params


class ForwardOpenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.eng = EngineProcess().start()
        cls.next_id = 0

    @classmethod
    def tearDownClass(cls):
        cls.eng.close()

    def call(self, params):
        type(self).next_id += 1
        self.eng.request("forward.open", id=self.next_id, params=params)
        reply = self.eng.recv(timeout=30)
        self.assertEqual(reply["id"], self.next_id)
        return reply.get("result", reply.get("error"))

    def test_unreadable_params_are_refused(self):
        line = "not json"
        cases = [
            ({}, "bad params: missing field `commit`"),
            ([], "params must be an object"),
            (dict(request(commitment(b"x"), line), run_id="ab"),
             "bad params: unknown field `run_id`, expected one of " + NAMES),
            (dict(request(commitment(b"x"), line), pinned_sha256={"a.py": 1}),
             "bad params: invalid type: integer `1`, expected a string"),
        ]
        for params, message in cases:
            with self.subTest(params=params):
                self.assertEqual(self.call(params),
                                 {"code": -32602, "message": message, "data": {"kind": "invalid_params"}})

    def test_the_commitment_is_checked_before_the_line(self):
        line = "not a ledger line"
        good = commitment(line.encode())
        cases = [
            ("right commitment, not JSON", request(good, line), "not_a_ledger_line"),
            ("upper-case hex", request(good.upper(), line), "commit_mismatch"),
            ("upper-case nonce", dict(request(good, line), fwd_nonce=NONCE.hex().upper()), "commit_mismatch"),
            ("short commit", request(good[:-2], line), "commit_mismatch"),
            ("another nonce", request(commitment(line.encode(), bytes(32)), line), "commit_mismatch"),
            ("grid null reads as none", dict(request(good, line), grid=None), "not_a_ledger_line"),
            ("a JSON line that is no ledger line", request(commitment(b'{"v":1}'), '{"v":1}'), "not_a_ledger_line"),
        ]
        for name, params, word in cases:
            with self.subTest(name):
                self.assertEqual(self.call(params), {"open": False, "refused": word})

    def test_one_line_end_is_not_hashed(self):
        line = "not a ledger line"
        good = commitment(line.encode())
        for ending, word in [("\n", "not_a_ledger_line"), ("\r\n", "not_a_ledger_line"),
                             ("\r", "not_a_ledger_line"), ("\n\n", "commit_mismatch"),
                             ("\n\r", "commit_mismatch")]:
            with self.subTest(ending=ending):
                self.assertEqual(self.call(request(good, line + ending)), {"open": False, "refused": word})
        kept = commitment((line + "\n").encode())
        self.assertEqual(self.call(request(kept, line + "\n\n")), {"open": False, "refused": "not_a_ledger_line"})


if __name__ == "__main__":
    unittest.main()
