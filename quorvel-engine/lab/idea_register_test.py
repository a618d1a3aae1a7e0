"""idea.register over JSON-RPC against the real engine: the held-back tail of
a fresh registration, the refusals before and during the cut, and the reuse
of a slice already in the vault."""

import fcntl
import json
import os
import time
import unittest

from qvtest.fence import needs
from idea_session import REASON, Session, daily_csv, minute_csv

NOT_SEALED_NOTE = "The agent could read these rows, so this is not a test on unseen data."
TAIL_TOO_SHORT = ("this file has too few bars for a fair test: Confirm tests the last half of the file, and that part "
                  "needs at least 150 bars; use a longer history, or test the strategy on bars that arrive later "
                  "(a forward test)")


class FreshRegistrationTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()

    def tearDown(self):
        self.s.close()

    def test_a_headless_registration_holds_back_the_last_half(self):
        self.s.put("prices.csv", daily_csv(299))
        reply = self.s.register("prices.csv")
        self.assertEqual(list(reply), ["idea_id", "data", "family", "seal", "ideas_on_slice", "budget_not_enforced"])
        self.assertRegex(reply["idea_id"], "^[0-9a-f]{32}$")
        # 149 discovery bars from 2020-01-01, then a tail of 150.
        self.assertEqual(reply["data"], {"discovery_end": "2020-05-28", "tail_bars": 150, "held_back": 0.5})
        self.assertEqual(reply["seal"], {"level": "not_sealed", "breaks": ["tail_in_project", "headless"],
                                         "asserted_by": None, "note": NOT_SEALED_NOTE})
        self.assertEqual(reply["ideas_on_slice"], 1)
        self.assertIs(reply["budget_not_enforced"], True)
        self.assertEqual(list(reply["family"]), ["shot_next", "bar_sharpe_ann", "used_up_after", "closed"])
        self.assertEqual(reply["family"]["shot_next"], 1)
        self.assertIs(reply["family"]["closed"], False)
        self.assertEqual(len(self.s.slices()), 1)

        listed = self.s.call("idea.list")
        self.assertEqual(listed["total"], 1)
        idea = listed["ideas"][0]
        self.assertEqual((idea["idea_id"], idea["title"], idea["reason"], idea["data_path"], idea["tail_bars"]),
                         (reply["idea_id"], "breakout momentum", REASON, "prices.csv", 150))

    def test_the_same_file_again_reuses_its_slice(self):
        self.s.put("prices.csv", daily_csv(301))
        first = self.s.register("prices.csv")
        second = self.s.register("prices.csv", title="another idea on the same data")
        self.assertEqual((first["ideas_on_slice"], second["ideas_on_slice"]), (1, 2))
        self.assertNotEqual(first["idea_id"], second["idea_id"])
        # An odd count gives the tail the extra bar: 151 of 301 still shows 0.5.
        self.assertEqual(second["data"], {"discovery_end": "2020-05-29", "tail_bars": 151, "held_back": 0.5})
        self.assertEqual(len(self.s.slices()), 1)

        # Other bytes under the same name are other data: a second slice.
        self.s.put("prices.csv", daily_csv(301, seed=9))
        third = self.s.register("prices.csv")
        self.assertEqual(third["ideas_on_slice"], 1)
        self.assertEqual(len(self.s.slices()), 2)

    def test_who_calls_decides_the_seal_and_the_budget(self):
        self.s.put("prices.csv", daily_csv(300))
        cases = [
            ("user", ["tail_in_project", "headless"], True),
            ("contained", ["tail_in_project"], False),
            ("uncontained", ["tail_in_project", "agent_not_contained"], True),
            ("outside", ["tail_in_project", "agent_not_contained"], True),
        ]
        for caller, breaks, unenforced in cases:
            with self.subTest(caller=caller):
                reply = self.s.register("prices.csv", caller=caller)
                self.assertEqual(reply["seal"]["breaks"], breaks)
                self.assertIs(reply["budget_not_enforced"], unenforced)

    def test_files_that_cannot_carry_a_fair_shot_are_refused(self):
        self.s.put("short.csv", daily_csv(298))
        self.s.put("one.csv", daily_csv(1))
        self.s.put("minutes.csv", minute_csv(400))
        self.s.put("chain.csv", "Strike,Expiry,Close\n" + "".join(
            "%d,2024-06-21,%d.5\n" % (100 + i, 10 + i) for i in range(300)))
        self.s.put("notes.txt", daily_csv(300))
        self.s.put("prices.csv", daily_csv(300))
        os.symlink("prices.csv", os.path.join(self.s.root, "linked.csv"))
        cases = [
            ("short.csv", -32071, "tail_too_short", TAIL_TOO_SHORT),
            ("one.csv", -32071, "tail_too_short", TAIL_TOO_SHORT),
            ("minutes.csv", -32071, "tail_too_fine", None),
            ("chain.csv", -32031, "options_chain", None),
            ("notes.txt", -32602, "invalid_params", "notes.txt: data must be a .csv or .parquet file"),
            ("missing.csv", -32602, "not_found", "file not found: missing.csv"),
            ("linked.csv", -32602, "symlink", "linked.csv: refusing to read through a symlink"),
            (".env", -32602, "secret_file", None),
        ]
        for path, code, kind, message in cases:
            with self.subTest(path=path):
                reply = self.s.register(path)
                self.assertEqual((reply.get("code"), reply.get("data", {}).get("kind")), (code, kind), reply)
                if message:
                    self.assertEqual(reply["message"], message)
        self.assertEqual(self.s.slices(), [])


class VaultStateTest(unittest.TestCase):
    """What the vault already holds decides whether a new cut may be stored."""

    def setUp(self):
        self.s = Session()

    def tearDown(self):
        self.s.close()

    def slice_file(self, name):
        (only,) = self.s.slices()
        return os.path.join(self.s.vault(), "slices", only, name)

    def test_the_caller_names_the_market_only_when_trusted(self):
        cases = [
            ("user", "crypto", "crypto", "user"),
            ("contained", "fx", "fx", "user"),
            ("user", "unset", "unset", "unset"),
            ("headless", "crypto", "unset", "unset"),
            ("uncontained", "us_equities", "unset", "unset"),
        ]
        for n, (caller, market, stored, source) in enumerate(cases):
            with self.subTest(caller=caller, market=market):
                self.s.put("m%d.csv" % n, daily_csv(300, seed=100 + n))
                before = set(self.s.slices())
                self.assertIn("idea_id", self.s.register("m%d.csv" % n, caller=caller, slice_market=market))
                (new,) = set(self.s.slices()) - before
                with open(os.path.join(self.s.vault(), "slices", new, "slice.json")) as f:
                    record = json.load(f)
                self.assertEqual((record["market"], record["market_source"]), (stored, source))
                self.assertEqual(record["breaks_at_creation"], ["tail_in_project"])
                self.assertEqual(record["data_path"], "m%d.csv" % n)

    def records(self):
        out = {}
        for slice_id in self.s.slices():
            with open(os.path.join(self.s.vault(), "slices", slice_id, "slice.json")) as f:
                record = json.load(f)
            out[record["data_path"]] = record
        return out

    def test_the_same_data_under_another_name_joins_its_family(self):
        self.s.put("a.csv", daily_csv(300, seed=1))
        self.s.put("copy/a.csv", daily_csv(300, seed=1))
        self.s.put("longer.csv", daily_csv(400, seed=1))
        self.s.put("other.csv", daily_csv(300, seed=3))
        for path in ["a.csv", "copy/a.csv", "longer.csv", "other.csv"]:
            self.assertIn("idea_id", self.s.register(path), path)
        records = self.records()
        self.assertEqual(len(records), 4)
        family = records["a.csv"]["family_ids"]
        self.assertRegex(family[0], "^[0-9a-f]{32}$")
        self.assertEqual(records["copy/a.csv"]["family_ids"], family)
        self.assertEqual(records["longer.csv"]["family_ids"], family)
        self.assertNotEqual(records["other.csv"]["family_ids"], family)
        self.assertEqual(len(records["other.csv"]["family_ids"]), 1)

    def test_a_damaged_earlier_slice_stops_new_cuts(self):
        self.s.put("a.csv", daily_csv(300, seed=1))
        self.s.put("b.csv", daily_csv(300, seed=2))
        self.assertIn("idea_id", self.s.register("a.csv"))
        changed = {"code": -32071, "data": {"kind": "data_changed"},
                   "message": "a held-back data record in the vault was changed or removed, so Quorvel holds back "
                              "no new data on this computer"}
        for name in ["refs.bin", "slice.json"]:
            with self.subTest(edited=name):
                path = self.slice_file(name)
                with open(path, "rb") as f:
                    kept = f.read()
                with open(path, "r+b") as f:
                    f.seek(len(kept) // 2)
                    f.write(b"\x7f")
                self.assertEqual(self.s.register("b.csv"), changed)
                with open(path, "wb") as f:
                    f.write(kept)
        self.assertEqual(self.s.register("b.csv")["ideas_on_slice"], 1)

    def test_a_project_holds_at_most_twenty_slices(self):
        for n in range(20):
            self.s.put("p%d.csv" % n, daily_csv(300, seed=200 + n))
            self.assertEqual(self.s.register("p%d.csv" % n)["ideas_on_slice"], 1, n)
        self.s.put("p20.csv", daily_csv(300, seed=220))
        self.assertEqual(self.s.register("p20.csv"),
                         {"code": -32074, "message": "a project holds at most 20 confirm slices",
                          "data": {"kind": "vault_full"}})
        # Data already held is still registered on its slice.
        self.assertEqual(self.s.register("p3.csv")["ideas_on_slice"], 2)
        self.assertEqual(len(self.s.slices()), 20)

    def test_a_stuck_holder_of_slices_lock_makes_the_cut_busy(self):
        self.s.put("prices.csv", daily_csv(300))
        os.makedirs(self.s.vault(), exist_ok=True)
        with open(os.path.join(self.s.vault(), "slices.lock"), "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            started = time.monotonic()
            reply = self.s.register("prices.csv")
            waited = time.monotonic() - started
        self.assertEqual((reply["code"], reply["data"]["kind"]), (-32014, "busy"), reply)
        self.assertIn("slices.lock", reply["message"])
        self.assertGreaterEqual(waited, 29)
        self.assertEqual(self.s.slices(), [])
        # Once the holder lets go, the same registration goes through.
        self.assertEqual(self.s.register("prices.csv")["ideas_on_slice"], 1)


class TriedTailTest(unittest.TestCase):
    """A tail the user's ledgers saw trials on is no longer untested."""

    def setUp(self):
        self.s = Session()

    def tearDown(self):
        self.s.close()

    @needs()
    def test_a_backtest_before_registration_marks_the_tail_tested(self):
        self.s.put("zero.py", "def strategy(df):\n    return df[['close']] * 0.0\n")
        self.s.put("prices.csv", daily_csv(300))
        self.s.put("unseen.csv", daily_csv(300, seed=4))
        ran = self.s.backtest({"file": "zero.py", "entry": "strategy", "data_path": "prices.csv", "no_ask": False})
        self.assertEqual(ran.get("ledger"), "recorded", ran)
        cases = [
            ("prices.csv", ["tail_in_project", "tail_tested", "headless"]),
            ("unseen.csv", ["tail_in_project", "headless"]),
        ]
        for path, breaks in cases:
            with self.subTest(path=path):
                self.assertEqual(self.s.register(path)["seal"]["breaks"], breaks)


class HeldRunAfterRegistrationTest(unittest.TestCase):
    """Once registered, the file's tail is out of every agent's runs."""

    # 300 daily bars from 2020-01-01: the first 150 are visible, up to 2020-05-29.
    PEEK = ("import pandas as pd\n"
            "def strategy(df):\n"
            "    if len(df) != 150 or df.index.max() >= pd.Timestamp('2020-05-30'):\n"
            "        raise ValueError('saw the held-back tail')\n"
            "    return df[['close']] * 0.0 + 0.5\n")

    def setUp(self):
        self.s = Session()
        self.s.put("peek.py", self.PEEK)
        self.s.put("prices.csv", daily_csv(300))

    def tearDown(self):
        self.s.close()

    @needs()
    def test_an_agent_backtest_on_the_registered_file_sees_only_its_visible_rows(self):
        params = {"file": "peek.py", "entry": "strategy", "data_path": "prices.csv", "no_ask": False}
        before = self.s.backtest(params, caller="headless", code=self.PEEK)
        self.assertEqual(before.get("code"), -32011, "the whole file reaches a run before registration")
        self.assertEqual(self.s.register("prices.csv")["data"]["tail_bars"], 150)
        for caller in ["headless", "contained"]:
            with self.subTest(caller=caller):
                got = self.s.backtest(params, caller=caller, code=self.PEEK)
                self.assertEqual((got.get("held_back"), got.get("tail_bars"), got.get("n_obs")), (True, 150, 150), got)


class TextRulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Session()
        cls.s.put("prices.csv", daily_csv(300))

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_titles_and_reasons_out_of_range_are_refused_before_any_cut(self):
        title, reason = "title must be 1 to 120 characters", "reason must be 20 to 2000 characters"
        cases = [
            ("121 characters", "t" * 121, REASON, title),
            ("only spaces", "     ", REASON, title),
            ("empty", "", REASON, title),
            ("120 characters and a space", "t" * 120 + " ", REASON, title),
            ("19 characters padded with spaces", "x", " " * 10 + "r" * 19 + " " * 11, reason),
            ("19 characters and ideographic spaces", "x", "\u3000" + "r" * 19 + "\u3000", reason),
            ("2001 characters", "x", "r" * 2001, reason),
            ("a line break in the title", "two\nlines", REASON, "title must not contain control characters"),
            ("a C1 control in the title", "csi\u009b", REASON, "title must not contain control characters"),
            ("a right-to-left override for a title", "\u202e", REASON,
             "title must not contain bidi or invisible characters"),
            ("a bidi isolate in the title", "gpj.\u2066exe", REASON, "title must not contain bidi or invisible characters"),
            ("a zero-width space in the title", "mo\u200bmentum", REASON,
             "title must not contain bidi or invisible characters"),
            ("a right-to-left override in the reason", "x", REASON + "\u202e", "reason must not contain bidi control characters"),
            ("an Arabic letter mark in the reason", "x", "\u061c" + REASON, "reason must not contain bidi control characters"),
        ]
        self.s.put("fresh.csv", daily_csv(300, seed=5))
        before = self.s.slices()
        for name, t, r, message in cases:
            with self.subTest(name):
                self.assertEqual(self.s.register("fresh.csv", title=t, reason=r),
                                 {"code": -32602, "message": message, "data": {"kind": "invalid_params"}})
        # The chain would have refused the control characters after the slice was cut.
        self.assertEqual(self.s.slices(), before)

    def test_bounds_count_characters_not_bytes(self):
        cases = [
            ("120 accented letters", "\u00e9" * 120, REASON),
            ("120 emoji", "\U0001F600" * 120, REASON),
            ("a reason of exactly 20 after trimming", "x", "  " + "r" * 20 + "\t"),
            ("a reason of 2000 characters", "x", "\u00e9" * 2000),
            ("controls in the reason", "x", "tab\there\nand a newline, long enough"),
        ]
        for name, t, r in cases:
            with self.subTest(name):
                reply = self.s.register("prices.csv", title=t, reason=r)
                self.assertIn("idea_id", reply, reply)
        listed = {i["idea_id"]: (i["title"], i["reason"]) for i in self.s.call("idea.list")["ideas"]}
        self.assertIn(("\U0001F600" * 120, REASON), listed.values())

    def test_params_are_read_strictly(self):
        cases = [
            ({"data_path": "prices.csv", "title": "x"}, "bad params: missing field `reason`"),
            ({"data_path": "prices.csv", "title": "x", "reason": REASON, "idea": "y"},
             "bad params: unknown field `idea`, expected one of `data_path`, `title`, `reason`"),
        ]
        for params, message in cases:
            with self.subTest(params=params):
                reply = self.s.call("idea.register", params, trust={"caller": "user", "root": self.s.root,
                                                                  "slice_market": "unset"})
                self.assertEqual(reply, {"code": -32602, "message": message, "data": {"kind": "invalid_params"}})


if __name__ == "__main__":
    unittest.main()
