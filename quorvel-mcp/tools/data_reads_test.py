"""How often one lab_backtest opens and reads its data file, counted by the
kernel (inotify) across the tool server, the engine, its workers and their
sandboxes: data.load reads it, backtest.run opens it only to see that it is
unchanged and takes that reading, the sets run on it without opening the
file, and a validation's benchmark is built from that reading while the
file's stamp is unchanged."""
import os
import shutil
import tempfile
import time
import unittest

from qvtest.fence import needs
from qvtest.file_opens import FileEvents
from qvtest.mcp_session import McpSession, structured

PRICES = "date,close\n" + "".join(
    "2023-%02d-%02d,%.4f\n" % (1 + i // 28, 1 + i % 28, 100 + (i * 7919) % 13 / 13 + i * 0.05) for i in range(160))
STEADY = "def strategy(df, k=1.0):\n    return df[['close']] * 0.0 + k\n"


class DataReadsTest(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
        for name, text in (("prices.csv", PRICES), ("steady.py", STEADY)):
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        # data.load keeps no read of a file changed within the second before it.
        time.sleep(1.05)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    @needs()
    def test_one_lab_backtest_opens_its_data_file_at_most_twice(self):
        # (case, further arguments, opens at most, opens that read at most);
        # validation builds its benchmark from the bytes the backtest read.
        for name, extra, most, reading in (("one set", {}, 2, 1), ("a grid", {"grid": {"k": [0.5, 1.0, 2.0]}}, 2, 1),
                                           ("with validate", {"validate": True}, 2, 1)):
            with self.subTest(name):
                session = McpSession(engine="real", cwd=self.root, env={"QUORVEL_MCP_PINNED_ROOT": self.root})
                try:
                    args = {"file": "steady.py", "entry": "strategy", "data_path": "prices.csv"}
                    args.update(extra)
                    with FileEvents(os.path.join(self.root, "prices.csv")) as events:
                        out = session.sdk("tools", calls=[["lab_open_project", {"path": self.root}],
                                                          ["lab_backtest", args]])
                finally:
                    session.close()
                reply = structured(out["calls"][1])
                self.assertIs(reply["ok"], True, reply)
                self.assertEqual(len(reply["result"]["runs"]), len(extra.get("grid", {"k": [0]})["k"]))
                self.assertLessEqual(events.opens(), most, events.events)
                self.assertLessEqual(events.reading_opens(), reading, events.events)


if __name__ == "__main__":
    unittest.main()
