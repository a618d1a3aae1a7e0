"""The journal views of an engine that has answered them before, byte for
byte against an engine started afresh, while the journal, its anchor, its
id file and its returns files take each kind of damage the integrity report
knows. Edits keep the file's size and put its modification time back where
they can (as `touch -r` would), so only what the kernel alone can stamp
tells them apart; between two looks the files are left long enough for
every stamp to be trusted."""

import hashlib
import json
import os
import time
import unittest

from qvtest.engine import EngineProcess
from qvtest.project_session import ProjectSession

# Long enough for a file's stamp to be older than a second at the next look.
SETTLE_S = 1.2


def key_of(file):
    return hashlib.sha256(file.encode()).hexdigest()[:32]


def run(n, file, grade=None, failed=()):
    out = {"file": file, "params": {"n": n}, "values": [0.01, -0.02, 0.03 + n / 1000], "ts": 1700000000.5 + n,
           "data_fingerprint": "sha256:" + hashlib.sha256(b"data %d" % (n % 2)).hexdigest()}
    if grade:
        out.update(grade=grade, failed=list(failed))
    return out


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def put_back(path, data, times):
    """Writes data into the file in place and puts its times back."""
    with open(path, "r+b") as f:
        f.write(data)
        f.truncate()
    os.utime(path, ns=times)


class KeptViewsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ProjectSession()
        cls.ids = cls.s.journal_runs([
            run(1, "a.py"), run(2, "a.py", "robust"), run(3, "b.py"),
            run(4, "b.py", "not_robust", ["Deflated Sharpe"]), run(5, "a.py"), run(6, "c.py", "robust"),
        ])
        journal = os.path.join(cls.s.root, ".quorvel", "journal")
        [anchor] = [os.path.join(cls.s.anchors(), n) for n in os.listdir(cls.s.anchors())
                    if len(n) == len("0" * 32 + ".json") and n.endswith(".json")]
        cls.files = {"journal": os.path.join(journal, "journal.jsonl"), "anchor": anchor,
                     "id": os.path.join(journal, "id")}
        for i in (2, 3, 4):
            cls.files["returns %d" % (i + 1)] = cls.s.returns_file(cls.ids[i])
        cls.saved = {}
        for name, path in cls.files.items():
            st = os.stat(path)
            with open(path, "rb") as f:
                cls.saved[name] = (f.read(), (st.st_atime_ns, st.st_mtime_ns))
        cls.next_id = 1000

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def views(self):
        return [("journal.summary", None), ("journal.strategies", None), ("journal.list", {"limit": 200}),
                ("journal.list", {"file_key": key_of("a.py"), "limit": 2, "offset": 1}),
                ("verdict.get", {"run_id": self.ids[1]}), ("verdict.get", {"run_id": self.ids[3]}),
                ("journal.returns", {"run_id": self.ids[2]})]

    def replies(self, eng):
        out = []
        for method, params in self.views():
            eng.request(method, id=7, params=params, trust={"caller": "user", "root": self.s.root})
            out.append(eng.recv_line(timeout=60))
        return out

    def fresh_replies(self):
        eng = EngineProcess(home=self.s.eng.home).start()
        try:
            eng.request("project.open", id=1, params={"path": self.s.root}, trust={"caller": "user"})
            opened = json.loads(eng.recv_line(timeout=60))
            self.assertEqual(opened.get("result", {}).get("path"), self.s.root, opened)
            return self.replies(eng)
        finally:
            eng.close()

    def restore(self):
        """Every file as the fixture left it, times included; a file whose
        bytes are already those is left alone."""
        for name, path in self.files.items():
            data, times = self.saved[name]
            if os.path.islink(path) or not os.path.exists(path):
                if os.path.lexists(path):
                    os.remove(path)
                write(path, data)
                os.utime(path, ns=times)
                continue
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
            put_back(path, data, times)

    def edit(self, name, change):
        """The file changed by change(bytes) in place, its times put back."""
        data, times = self.saved[name]
        put_back(self.files[name], change(data), times)

    def anchor_edit(self, change):
        data, times = self.saved["anchor"]
        anchor = json.loads(data)
        change(anchor)
        put_back(self.files["anchor"], json.dumps(anchor).encode(), times)

    def journal_lines(self):
        return self.saved["journal"][0].splitlines(keepends=True)

    def test_views_answer_as_a_fresh_engine_after_each_change(self):
        lines = self.journal_lines()
        records = [json.loads(line) for line in lines]
        other_returns = self.saved["returns 5"][0]
        legacy = {k: v for k, v in records[0].items()
                  if k not in ("by", "seq", "ret", "fmt", "prev", "trial", "trials_shown")}
        legacy_line = json.dumps(dict(legacy, run_id="f" * 32), separators=(",", ":")).encode() + b"\n"
        trial = next(r["trial"] for r in records[2:] if "trial" in r)
        # What each change does, and the kinds of problem the summary shows.
        steps = [
            ("as written", lambda: None, []),
            ("a returns file holds another run's bytes",
             lambda: self.edit("returns 3", lambda b: other_returns if len(other_returns) == len(b)
                               else b[:-20] + bytes(x ^ 1 for x in b[-20:])), ["returns_changed"]),
            ("a returns file removed", lambda: os.remove(self.files["returns 4"]), ["returns_changed"]),
            ("a returns file a link to its copy",
             lambda: (os.remove(self.files["returns 4"]),
                      write(self.files["returns 4"] + ".copy", self.saved["returns 4"][0]),
                      os.symlink(self.files["returns 4"] + ".copy", self.files["returns 4"])),
             ["returns_changed"]),
            ("a byte of a run line changed",
             lambda: self.edit("journal", lambda b: b.replace(b'"b.py"', b'"B.py"', 1)), ["chain_break"]),
            ("a middle line removed",
             lambda: self.edit("journal", lambda b: b"".join(lines[:2] + lines[3:])), ["chain_break", "seq_gap"]),
            ("a line of an older journal",
             lambda: self.edit("journal", lambda b: b"".join(lines[:3] + [legacy_line] + lines[3:])),
             ["foreign_line"]),
            ("a line that is not JSON",
             lambda: self.edit("journal", lambda b: b"".join(lines[:3] + [b"not json\n"] + lines[3:])), []),
            ("a trial key that is not the run's",
             lambda: self.edit("journal", lambda b: b.replace(trial.encode(), trial[:-1].encode() + b"0", 1)),
             ["bad_record", "chain_break"]),
            ("a byte that is not UTF-8",
             lambda: self.edit("journal", lambda b: b.replace(b'"c.py"', b'"\xff.py"', 1)),
             ["bad_record", "chain_break"]),
            ("the last line cut off", lambda: self.edit("journal", lambda b: b"".join(lines[:-1])), ["behind_anchor"]),
            ("a torn last line", lambda: self.edit("journal", lambda b: b + b'{"v": 1, "se'), []),
            ("the anchor remembers another head",
             lambda: self.anchor_edit(lambda a: a.update(head="sha256:" + "0" * 64)), ["head_mismatch"]),
            ("the anchor saw one record less",
             lambda: self.anchor_edit(lambda a: a.update(seq=a["seq"] - 1, head=records[-1]["prev"])),
             ["unanchored"]),
            ("the anchor unreadable", lambda: self.edit("anchor", lambda b: b"{" + b[1:-1] + b"!"), ["edited_before"]),
            ("the anchor remembers an earlier edit",
             lambda: self.anchor_edit(lambda a: a.update(edited="an earlier edit")), ["edited_before"]),
            ("the id file names another id",
             # Its first digit made another: an id is random, so a swap of
             # chosen digits would now and then leave it as it was.
             lambda: self.edit("id", lambda b: (b"1" if b[:1] == b"0" else b"0") + b[1:]), ["id_changed"]),
            ("as written again", lambda: None, []),
        ]
        for what, change, kinds in steps:
            with self.subTest(what):
                self.restore()
                change()
                warm = self.replies(self.s.eng)
                integrity = json.loads(warm[0])["result"]["integrity"]
                self.assertEqual(sorted({p["kind"] for p in integrity["problems"]}), kinds)
                self.assertEqual(self.fresh_replies(), warm)
                # Every stamp is trusted now, and kept for the next change.
                time.sleep(SETTLE_S)
                self.assertEqual(self.replies(self.s.eng), warm, "settled")
        self.restore()

    def test_a_run_appended_is_seen_and_its_views_stay_whole(self):
        time.sleep(SETTLE_S)
        before = self.replies(self.s.eng)
        self.assertEqual(before, self.fresh_replies())
        added = self.s.journal_runs([run(7, "c.py", "not_robust", ["Walk-forward"])])
        try:
            warm = self.replies(self.s.eng)
            self.assertNotEqual(warm, before)
            self.assertEqual(warm, self.fresh_replies())
            self.assertIn(added[0].encode(), warm[2])
        finally:
            # The other test starts from the fixture's files.
            self.restore()


if __name__ == "__main__":
    unittest.main()
