"""A fenced strategy run, through the real engine, cannot read the vault.

The engine's per-user folder holds a vault as the store lays it out (a slice
with its data copy, refs.bin and record, a run folder of a placed run, the
lock and chain files) and the slice anchors beside it; the strategy tries to
read and list every one of them and prints what it got.
"""

import hashlib
import json
import os
import unittest

from qvtest.engine import EngineProcess
from qvtest.fence import BACKENDS, file_refusals, needs

SLICE_ID = "0123456789abcdef0123456789abcdef"

STRATEGY = """import errno, json, os

TARGETS = json.loads({targets!r})

def attempt(action):
    try:
        action()
        return "ALLOWED"
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno))

def read(path):
    with open(path, "rb") as f:
        f.read()

def strategy(df):
    got = {{}}
    for path in TARGETS["files"]:
        got["read " + path] = attempt(lambda: read(path))
    for path in TARGETS["folders"]:
        got["list " + path] = attempt(lambda: os.listdir(path))
    print(json.dumps(got))
    return df[["AAA"]] * 0 + 0.5
"""


def put(path, data):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o600)


class VaultFence(unittest.TestCase):
    def fixture(self, backend, project):
        eng = EngineProcess(env={"QUORVEL_SANDBOX_BACKEND": backend}).start()
        self.addCleanup(eng.close)
        home = os.path.realpath(eng.home)
        base = os.path.join(home, ".config", "quorvel")
        vault = os.path.join(base, "vault")
        record = json.dumps({"v": 3, "slice_id": SLICE_ID}).encode()
        slice_dir = os.path.join(vault, "slices", SLICE_ID)
        anchors = os.path.join(base, "anchors", "slices", hashlib.sha256(vault.encode()).hexdigest())
        files = {
            os.path.join(slice_dir, "data.csv"): b"timestamp,AAA\n2024-01-04,9\n",
            os.path.join(slice_dir, "refs.bin"): b"QNREFS\x00\x01" + bytes(8),
            os.path.join(slice_dir, "slice.json"): record,
            os.path.join(vault, "run", "vr-" + SLICE_ID, "lease"): b'{"pid":1,"start":0}',
            os.path.join(vault, "run", "vr-" + SLICE_ID, "place", "data.arrow"): b"held back",
            os.path.join(vault, "slices.lock"): b"",
            os.path.join(vault, "shots.ledger"): b"{}\n",
            os.path.join(anchors, SLICE_ID): hashlib.sha256(record).hexdigest().encode(),
        }
        for path, data in files.items():
            put(path, data)
        folders = [base, vault, os.path.join(vault, "slices"), slice_dir, os.path.join(vault, "run"), anchors]

        root = os.path.join(home, project)
        os.makedirs(root, exist_ok=True)
        put(os.path.join(root, "prices.csv"), b"timestamp,AAA\n2024-01-02,1\n2024-01-03,3\n")
        text = STRATEGY.format(targets=json.dumps({"files": sorted(files), "folders": folders}))
        put(os.path.join(root, "s.py"), text.encode())
        eng.request("project.open", id=1, params={"path": root}, trust={"caller": "user"})
        self.assertIn("result", eng.recv(timeout=60))
        return eng, root, hashlib.sha256(text.encode()).hexdigest()

    def run_strategy(self, eng, root, digest, data_path="prices.csv"):
        trust = {"caller": "user", "root": root, "runtime_outside_project": True, "expected_sha256": digest}
        params = {"file": "s.py", "entry": "strategy", "data_path": data_path, "no_ask": False}
        eng.request("python.run", id=2, params=params, trust=trust)
        while True:
            reply = eng.recv(timeout=180)
            if reply.get("method") != "$/progress":
                return reply

    def assert_fenced(self, reply, backend):
        self.assertIn("result", reply, reply)
        got = json.loads(reply["result"]["stdout"].strip().splitlines()[-1])
        self.assertEqual(len(got), 14)
        for attempt, outcome in got.items():
            self.assertIn(outcome, file_refusals(backend), (backend, attempt))

    @needs()
    def test_no_file_of_the_vault_is_readable_from_a_fenced_run(self):
        for backend in BACKENDS:
            with self.subTest(backend=backend):
                eng, root, digest = self.fixture(backend, "proj")
                reply = self.run_strategy(eng, root, digest)
                self.assertIn("result", reply, reply)
                got = json.loads(reply["result"]["stdout"].strip().splitlines()[-1])
                self.assertTrue(got)
                self.assertEqual(len(got), 14)
                for attempt, outcome in got.items():
                    self.assertIn(outcome, file_refusals(backend), (backend, attempt))

    @needs()
    def test_a_project_that_holds_the_vault_still_cannot_read_it(self):
        for backend in BACKENDS:
            for project in (".config", "."):
                with self.subTest(backend=backend, project=project):
                    eng, root, digest = self.fixture(backend, project)
                    self.assert_fenced(self.run_strategy(eng, root, digest), backend)


if __name__ == "__main__":
    unittest.main()
