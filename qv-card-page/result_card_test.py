"""The result card page opened in headless Chromium: it draws its badge,
curve and rows with no script error, shows text from the data as text, and
its screenshot is not blank."""

import json
import os
import pathlib
import unittest

from qvtest.chromium import CHROMIUM, CardBrowser, distinct_colours

PAGE = pathlib.Path(__file__).with_name("result_card.html").read_text(encoding="utf-8")
MARKER = "/*QN_CARD_DATA*/null"


def script_safe(text):
    # What the engine writes: "<" never appears outside JSON strings.
    return text.replace("<", "\\u003c").replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")


def card(**changes):
    values = [round(1.01 ** i * (1 + 0.05 * ((i % 7) - 3) / 7), 4) for i in range(201)]
    data = {
        "run_id": "0123456789abcdef0123456789abcdef",
        "verdict": {"label": "Robust", "fails": 0, "warns": 1, "checks": 3},
        "text": "Robust · 12 trials counted by Quorvel · costs: 5+2.5 bps </script><b>bold</b>",
        "checks": [
            {"name": "Probabilistic Sharpe", "verdict": "pass", "value": 0.97, "reason": "r",
             "plain": "97% chance the true average return is above zero"},
            {"name": "Overfitting (PBO)", "verdict": "warn", "value": 0.4, "reason": "r", "plain": None},
            {"name": "Odd", "verdict": "other", "value": None, "reason": None, "plain": None},
        ],
        "not_run": [{"name": "Beats benchmark", "reason": "The data file has changed since this run."}],
        "trials_counted": 12,
        "stats": {"cagr": 0.123, "sharpe": 1.5, "max_drawdown": -0.2, "n_closed_trades": 42},
        "params": {"window": 20, "weights": [1, 2]},
        "foot": "Every number and the curve come from Quorvel's records of this run "
                "(the curve compounds its stored returns).",
        "equity": {"low": min(values), "high": max(values), "end": values[-1], "values": values,
                   "dates": [f"2024-01-{(i % 28) + 1:02d}" for i in range(201)]},
        "no_curve": None,
    }
    data.update(changes)
    return PAGE.replace(MARKER, script_safe(json.dumps(data, ensure_ascii=False)))


@unittest.skipIf(CHROMIUM is None, "needs Debian's chromium (scripts/setup.sh installs it)")
class ResultCardPage(unittest.TestCase):
    def setUp(self):
        self.browser = CardBrowser()
        self.addCleanup(self.browser.close)

    def drawn(self, html):
        return self.browser.drawn(html)

    def test_a_filled_page_draws_its_curve_and_rows(self):
        dom = self.drawn(card())
        self.assertNotIn("Loading the Quorvel result", dom)
        self.assertIn('aria-label="Equity curve"', dom)
        self.assertIn("<polyline", dom)
        self.assertIn("✓ Robust", dom)
        # The warn row is a warning, drawn as one, and no failure.
        self.assertIn("No check fails · 1 warning", dom)
        self.assertIn('<span class="mark warn">!</span>', dom)
        self.assertNotIn("✕", dom)
        self.assertIn("run 01234567", dom)
        self.assertIn("window 20, weights [1,2]", dom)
        self.assertIn("97% chance the true average return is above zero", dom)
        self.assertIn("Not run", dom)
        self.assertIn("Trades", dom)
        # The text arrives as text: escaped, never as markup of its own.
        self.assertIn("&lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;", dom)
        self.assertNotIn("<b>bold</b>", dom)

    def test_what_a_card_without_stats_or_curve_shows(self):
        note = "Quorvel could not read this run's returns, so the card has no growth curve."
        cases = [
            ("no curve, note", dict(stats=None, equity=None, no_curve=note), [note], ["<polyline", "CAGR"]),
            ("neither", dict(stats=None, equity=None, no_curve=None), [], ["<polyline", "nocurve"]),
            ("one point", dict(equity={"low": 1, "high": 1, "end": 1, "values": [1], "dates": [None]}), [],
             ["<polyline"]),
            ("failing", dict(verdict={"label": "Not robust", "fails": 2, "checks": 5}), ["2 of 5 checks fail", "✕ Not robust"],
             ["warning"]),
            ("failing and warning", dict(verdict={"label": "Not robust", "fails": 2, "warns": 2, "checks": 5}),
             ["2 of 5 checks fail · 2 warnings"], []),
            ("all pass", dict(verdict={"label": "Robust", "fails": 0, "warns": 0, "checks": 3}), ["All 3 checks pass"],
             ["warning", "fail"]),
        ]
        for name, changes, shown, absent in cases:
            with self.subTest(name):
                dom = self.drawn(card(**changes))
                for text in shown:
                    self.assertTrue(text in dom, text)
                for text in absent:
                    self.assertFalse(text in dom, text)

    def test_the_template_as_stored_waits_for_a_host(self):
        dom = self.drawn(PAGE)
        self.assertIn("Loading the Quorvel result…", dom)

    def test_the_screenshot_is_not_blank(self):
        pixels = self.browser.screenshot(card(), keep=os.environ.get("QV_KEEP_CARD_SHOT"))
        self.assertGreater(pixels[0] * pixels[1], 0)
        self.assertGreater(distinct_colours(pixels), 20)


if __name__ == "__main__":
    unittest.main()
