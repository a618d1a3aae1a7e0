"""The README's ten-line strategy does what the README says of it, through
quorvel-mcp with the official MCP client and the real engine: Sentinel finds
nothing in it, and it backtests as a grid on a one-symbol and on a wide file,
taking positions on both."""
import os
import random
import re
import shutil
import unittest

from qvtest.fence import needs
from qvtest.mcp_session import McpSession, structured

from confirm_road_test import daily_csv, project

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_strategy():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## A ten-line strategy"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def wide_csv(bars, seed):
    rng, a, b, lines = random.Random(seed), 100.0, 50.0, ["date,ALPHA,BRAVO"]
    for i in range(bars):
        a *= 1 + rng.gauss(0.0004, 0.01)
        b *= 1 + rng.gauss(-0.0002, 0.012)
        lines.append("%04d-%02d-%02d,%.4f,%.4f" % (2020 + i // 336, 1 + i // 28 % 12, 1 + i % 28, a, b))
    return "\n".join(lines) + "\n"


class ReadmeStrategyTest(unittest.TestCase):
    @needs()
    def test_the_readme_strategy_scans_clean_and_trades_both_layouts(self):
        code = readme_strategy()
        self.assertLessEqual(len(code.splitlines()), 10)
        root = project({"one.csv": daily_csv(400, seed=2), "wide.csv": wide_csv(400, seed=3), "strategy.py": code})
        self.addCleanup(shutil.rmtree, root, True)
        session = McpSession(engine="real", cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        self.addCleanup(session.close)
        grid = {"lookback": [20, 60, 120]}
        out = session.sdk("tools", calls=[
            ["lab_open_project", {"path": root}],
            ["lab_scan", {"file": "strategy.py"}],
            ["lab_backtest", {"file": "strategy.py", "entry": "strategy", "data_path": "one.csv", "grid": grid}],
            ["lab_backtest", {"file": "strategy.py", "entry": "strategy", "data_path": "wide.csv", "grid": grid}],
        ])
        _, scan, one, wide = [structured(c) for c in out["calls"]]
        self.assertEqual(scan["result"]["findings"], [], scan)
        for reply in (one, wide):
            self.assertIs(reply["ok"], True, reply)
            runs = reply["result"]["runs"]
            self.assertEqual([r["params"] for r in runs], [{"lookback": n} for n in grid["lookback"]])
            self.assertTrue(all(r["stats"]["n_closed_trades"] > 0 for r in runs), runs)
            self.assertTrue(all(r["untrusted_text"] == "" for r in runs), runs)


if __name__ == "__main__":
    unittest.main()
