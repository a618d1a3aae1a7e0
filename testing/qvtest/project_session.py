"""One engine with a project folder below its throwaway home, opened, and
journal fixtures written through the journal's own append.

    with ProjectSession() as s:
        ids = s.journal_runs([{"file": "a.py", "values": [0.01, -0.02]}])
        reply = s.call("journal.list", {"limit": 5})

`call` answers the result, or the error object of a refusal.
"""

import json
import os
import subprocess

from qvtest.engine import BUILD_DIR, EngineProcess

FIXTURE = os.path.join(BUILD_DIR, "bin", "qv-journal-fixture")


class ProjectSession:
    def __init__(self, **engine):
        """`engine` goes to EngineProcess (a hidden sandbox, say)."""
        self.eng = EngineProcess(**engine).start()
        self.next_id = 0
        self.root = os.path.realpath(os.path.join(self.eng.home, "proj"))
        os.mkdir(self.root)
        opened = self.call("project.open", {"path": self.root}, trust={"caller": "user"})
        assert opened.get("path") == self.root, opened

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.eng.close()

    def call(self, method, params=None, trust=None, timeout=60):
        self.next_id += 1
        self.eng.request(method, id=self.next_id, params=params,
                         trust=trust if trust is not None else {"caller": "user", "root": self.root})
        reply = self.eng.recv(timeout=timeout)
        assert reply["id"] == self.next_id, reply
        return reply.get("result", reply.get("error"))

    def path(self, rel):
        return os.path.join(self.root, rel)

    def put(self, rel, data):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return p

    def anchors(self):
        return os.path.join(self.eng.home, ".config", "quorvel", "anchors")

    def journal_runs(self, runs):
        """Appends the runs (see qv-journal-fixture) and answers their ids."""
        done = subprocess.run([FIXTURE, self.root, self.anchors()], input=json.dumps(runs).encode(),
                              capture_output=True, timeout=60)
        assert done.returncode == 0, done.stderr.decode()
        return json.loads(done.stdout)

    def returns_file(self, run_id):
        return os.path.join(self.root, ".quorvel", "journal", "returns", run_id + ".parquet")
