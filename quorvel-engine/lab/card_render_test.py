"""card.render over JSON-RPC against the real engine: refused until this
engine validated the run, the card data written into the page (curve
points, the newest report, stats only for runs this engine backtested), and
a real card drawn in headless Chromium."""

import json
import os
import pathlib
import unittest

from qvtest.chromium import CHROMIUM, CardBrowser, distinct_colours
from qvtest.fence import needs
from qvtest.project_session import ProjectSession

TEMPLATE = (pathlib.Path(__file__).parents[2] / "qv-card-page" / "result_card.html").read_text(encoding="utf-8")
DAY_NS = 86_400 * 10**9
UNKNOWN_ID = "0123456789abcdef0123456789abcdef"
NOT_VALIDATED = {"code": -32602,
                 "message": "validate the run on this engine first (validate.report), then ask for its card",
                 "data": {"kind": "not_validated_here"}}
NO_CURVE = "Quorvel could not read this run's returns, so the card has no growth curve."
LONG_FOOT = ("Every number and the curve come from Quorvel's records of this run "
             "(the curve compounds its stored returns).")
PRICES = "date,close\n" + "".join("2024-01-%02d,%s\n" % (d, 100 + d + (d % 3)) for d in range(1, 29))
LONG_ONLY = "def strategy(df, k=0, label=''):\n    return df[['close']] * 0.0 + 1.0\n"
SHOWN = "</script><b>bold</b>"


def wavy(n):
    return [0.001 * (((i * 37) % 11) - 5) + 0.0004 for i in range(n)]


def card_data(html):
    """The card data the page holds in place of its marker."""
    start = html.index("const DATA = ") + len("const DATA = ")
    value, _ = json.JSONDecoder().raw_decode(html[start:])
    return value


def fixture_run(n, file="curve.py"):
    return {"file": file, "params": {"n": n}, "values": wavy(n), "times": [(18262 + i) * DAY_NS for i in range(n)]}


class CardRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ProjectSession()
        cls.lengths = (400, 401, 402, 50_001)
        cls.ids = dict(zip(cls.lengths, cls.s.journal_runs([fixture_run(n) for n in cls.lengths])))

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def render(self, run_id):
        return self.s.call("card.render", {"run_id": run_id}, timeout=120)

    def test_refused_until_this_engine_validated_the_run(self):
        with ProjectSession() as fresh:
            (run_id,) = fresh.journal_runs([fixture_run(30)])
            self.assertEqual(fresh.call("card.render", {"run_id": run_id}), NOT_VALIDATED)
            self.assertEqual(fresh.call("card.render", {"run_id": run_id.upper()}),
                             {"code": -32602, "message": "run_id must be 32 lowercase hex digits",
                              "data": {"kind": "invalid_params"}})
            fresh.call("validate.report", {"run_id": run_id}, timeout=120)
            self.assertEqual(list(fresh.call("card.render", {"run_id": run_id})), ["run_id", "html", "checkable"])
            self.assertEqual(fresh.call("card.render", {"run_id": UNKNOWN_ID}), NOT_VALIDATED)

    def test_curve_points_follow_the_number_of_returns(self):
        cases = [(400, 400), (401, 201), (402, 202), (50_001, None)]
        for n, points in cases:
            with self.subTest(n=n):
                validated = self.s.call("validate.report", {"run_id": self.ids[n]}, timeout=120)
                self.assertEqual(validated["run_id"], self.ids[n])
                got = self.render(self.ids[n])
                self.assertEqual(got["run_id"], self.ids[n])
                data = card_data(got["html"])
                self.assertEqual((data["stats"], data["params"]), (None, None))  # backtested elsewhere
                self.assertEqual(data["text"], validated["text"])
                if points is None:
                    self.assertIsNone(data["equity"])
                    self.assertEqual(data["no_curve"], NO_CURVE)
                    self.assertIs(got["checkable"], False)
                else:
                    self.assertEqual(len(data["equity"]["values"]), points)
                    self.assertEqual(len(data["equity"]["dates"]), points)
                    self.assertEqual(data["equity"]["dates"][0], "2020-01-01")
                    self.assertEqual(data["foot"], LONG_FOOT)
                    self.assertIsNone(data["no_curve"])
                    self.assertIs(got["checkable"], True)

    def test_the_card_shows_the_newest_report(self):
        run_id = self.ids[400]
        self.s.call("validate.report", {"run_id": run_id}, timeout=120)
        before = card_data(self.render(run_id)["html"])["trials_counted"]
        other = fixture_run(400, "other.py")
        other["params"] = {"n": -1}  # another trial: the same parameters would be the same one
        self.s.journal_runs([other])
        again = self.s.call("validate.report", {"run_id": run_id}, timeout=120)
        self.assertEqual(again["trials_counted"], before + 1)
        self.assertEqual(card_data(self.render(run_id)["html"])["trials_counted"], before + 1)


class BacktestedCardTest(unittest.TestCase):
    """A run backtested by this engine: its stats and parameters reach the
    card, and text from the run arrives in the page as text."""

    @needs()
    @unittest.skipIf(CHROMIUM is None, "needs Debian's chromium (scripts/setup.sh installs it)")
    def test_a_real_card_draws_in_chromium(self):
        with ProjectSession() as s:
            s.put("long.py", LONG_ONLY)
            s.put("prices.csv", PRICES)
            s.next_id += 1
            s.eng.request("backtest.run", id=s.next_id,
                          params={"file": "long.py", "entry": "strategy", "data_path": "prices.csv", "no_ask": False,
                                  "params": {"k": 1, "label": SHOWN}},
                          trust={"caller": "user", "root": s.root, "expected_sha256": None, "module_sha256": None,
                                 "runtime_outside_project": False})
            while True:
                msg = s.eng.recv(timeout=120)
                if msg.get("id") == s.next_id:
                    break
            ran = msg["result"]
            run_id = ran["run_id"]
            s.call("validate.report", {"run_id": run_id}, timeout=120)
            got = s.call("card.render", {"run_id": run_id}, timeout=120)
            html = got["html"]
            self.assertEqual(html.count("</script"), TEMPLATE.count("</script"))
            data = card_data(html)
            self.assertEqual(data["params"], {"k": 1, "label": SHOWN})
            self.assertEqual(list(data["stats"]), ["cagr", "sharpe", "max_drawdown", "n_closed_trades"])
            self.assertEqual(data["stats"]["cagr"], ran["stats"]["cagr"])

            with CardBrowser() as browser:
                dom = browser.drawn(html)
                self.assertIn("<polyline", dom)
                self.assertIn("&lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;", dom)
                self.assertNotIn("<b>bold</b>", dom)
                self.assertIn("run " + run_id[:8], dom)
                self.assertGreater(distinct_colours(browser.screenshot(html)), 20)


if __name__ == "__main__":
    unittest.main()
