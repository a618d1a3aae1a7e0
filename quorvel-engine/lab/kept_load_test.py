"""data.load then backtest.run on one file, against the real engine: the
backtest takes what data.load read only while the file is unchanged, so its
refusals are those of a fresh read, and a file rewritten or replaced in
between is read again."""
import hashlib
import os
import time
import unittest

from qvtest.fence import needs
from qvtest.file_opens import FileEvents
from qvtest.project_session import ProjectSession

ZERO = "def strategy(df):\n    return df[['close']] * 0.0\n"
SORTED = "date,close\n" + "".join("2024-01-%02d,%s\n" % (d, 100 + d) for d in range(1, 21))
CHAIN = "date,close,Strike Price,expiry\n" + "".join(
    "2024-01-%02d,%s,100,2024-06-01\n" % (d, 100 + d) for d in range(1, 21))
BACKWARDS = "date,close\n" + "".join("2024-01-%02d,%s\n" % (d, 100 + d) for d in (1, 2, 3, 5, 4, 6, 7, 8, 9, 10))


def sha(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


class KeptLoadTest(unittest.TestCase):
    def setUp(self):
        self.s = ProjectSession()
        self.s.put("zero.py", ZERO)

    def tearDown(self):
        self.s.close()

    def trust(self):
        return {"caller": "user", "root": self.s.root, "expected_sha256": None, "module_sha256": None,
                "runtime_outside_project": False}

    def backtest(self, path):
        """The answer, past the progress notices before it."""
        self.s.next_id += 1
        self.s.eng.request("backtest.run", id=self.s.next_id, trust=self.trust(),
                           params={"file": "zero.py", "entry": "strategy", "data_path": path, "no_ask": False})
        while True:
            msg = self.s.eng.recv(timeout=120)
            if msg.get("method") != "$/progress":
                self.assertEqual(msg["id"], self.s.next_id, msg)
                return msg.get("result", msg.get("error"))

    def settled(self, files):
        for path, text in files.items():
            self.s.put(path, text)
        time.sleep(1.05)  # data.load keeps no read of a file changed within the second before it

    def test_refusals_after_data_load_are_those_of_a_fresh_read(self):
        self.settled({"chain.csv": CHAIN, "back.csv": BACKWARDS})
        for path, kind in (("chain.csv", "options_chain"), ("back.csv", "data_quality")):
            with self.subTest(kind):
                with FileEvents(self.s.path(path)) as events:
                    loaded = self.s.call("data.load", {"path": path})
                    after_load = self.backtest(path)
                self.assertEqual(loaded["path"], path)
                self.assertEqual(events.reading_opens(), 1, events.events)
                self.assertEqual(after_load["data"]["kind"], kind, after_load)
                self.assertEqual(after_load, self.backtest(path), "the second backtest reads the file afresh")

    @needs()
    def test_a_file_changed_after_data_load_is_read_again(self):
        def rewrite(path, text):
            with open(self.s.path(path), "w") as f:
                f.write(text)

        def replace(path, text):
            self.s.put(path + ".new", text)
            os.rename(self.s.path(path + ".new"), self.s.path(path))

        same_size = SORTED.replace("2024-01-20,120", "2024-01-20,121")
        self.assertEqual(len(same_size), len(SORTED))
        self.settled({"rewritten.csv": SORTED, "replaced.csv": SORTED})
        for path, change in (("rewritten.csv", rewrite), ("replaced.csv", replace)):
            with self.subTest(path):
                self.assertEqual(self.s.call("data.load", {"path": path})["data_fingerprint"], sha(SORTED))
                change(path, same_size)
                got = self.backtest(path)
                self.assertEqual(got["data_fingerprint"], sha(same_size), got)
                self.assertEqual(got["n_obs"], 20)


if __name__ == "__main__":
    unittest.main()
