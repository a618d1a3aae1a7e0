"""export.generate over JSON-RPC against the real engine: its refusals, the
file it names and writes, and the guards of the exports folder."""

import hashlib
import json
import os
import stat
import subprocess
import sys
import unittest

from qvtest.project_session import ProjectSession

SPY = {"kind": "allocation", "name": "x", "root": {"kind": "asset", "ticker": "SPY"}}
SPY_HASH = "3c347e41cff589eb022d2113aa2bf6fee294ca19dc6eb86702a50acec43516b4"
VERDICT = "Quorvel verdict: none (exported from IR; no Quorvel run)"
RULE = {"kind": "rule", "name": "Trend Follow", "symbols": ["SPY"], "sizing": {"fraction": 0.5},
        "long_entry": {"lhs": {"indicator": "sma", "window": 2}, "op": ">", "rhs": {"indicator": "sma", "window": 3}}}


def invalid(message):
    return {"code": -32602, "message": message, "data": {"kind": "invalid_params"}}


class ExportGenerateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ProjectSession()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def export(self, ir, language="python", **extra):
        return self.s.call("export.generate", dict({"language": language, "ir": ir}, **extra))

    def test_refusals_before_anything_is_written(self):
        tab = dict(SPY, name="a\tb")
        cases = [
            ({"language": "Python", "ir": {}}, invalid("language must be one of python, pine, mql5, cpp, rust, csharp")),
            ({"language": "python"}, invalid("give run_id or ir")),
            ({"language": "python", "ir": None, "run_id": None}, invalid("give run_id or ir")),
            ({"language": "python", "ir": {}, "run_id": "0" * 32}, invalid("give run_id or ir, not both")),
            ({"language": "python", "ir": [1]}, invalid("bad IR: strategy must be a JSON object")),
            ({"language": "python", "ir": dict(SPY, name="what??")},
             invalid("the IR holds a string with a control, bidi or invisible character, or '??': \"what??\"")),
            ({"language": "python", "ir": tab},
             invalid("the IR holds a string with a control, bidi or invisible character, or '??': \"a\\tb\"")),
            ({"language": "python", "ir": dict(SPY, **{"k\u202e": 1})}, invalid("the IR holds a bad key: \"k\\u{202e}\"")),
            ({"language": "python", "ir": {"kind": "rule", "name": "", "symbols": []}},
             {"code": -32034, "data": {"kind": "not_exportable"},
              "message": "invalid strategy:\n  - name: must be a non-empty string\n  - symbols: list at least one symbol\n"
                         "  - rules: set long_entry or short_entry (a strategy that never enters does nothing)"}),
            ({"language": "pine", "ir": SPY},
             {"code": -32034, "data": {"kind": "not_exportable"},
              "message": "Pine Script export cannot express:\n  - root: allocation trees hold several assets; a Pine "
                         "strategy trades one chart symbol. Export to Python, C++, Rust or C# instead."}),
            ({"language": "mql5", "ir": SPY},
             {"code": -32034, "data": {"kind": "not_exportable"},
              "message": "MQL5 export cannot express:\n  - root: allocation trees hold several assets; an MT5 Expert "
                         "Advisor trades one chart symbol. Export to Python, C++, Rust or C# instead."}),
            ({"language": "python", "ir": "x" * (1 << 20)}, invalid("the IR is larger than 1 MB")),
        ]
        for params, want in cases:
            with self.subTest(params=str(params)[:120]):
                self.assertEqual(self.s.call("export.generate", params), want)

    def test_a_recorded_run_is_python_code(self):
        (run_id,) = self.s.journal_runs([{"file": "strat.py", "values": [0.01, 0.02]}])
        self.assertEqual(self.s.call("export.generate", {"language": "python", "run_id": run_id}),
                         {"code": -32034, "data": {"kind": "not_exportable"},
                          "message": f"run {run_id} is Python code (strat.py); only a strategy IR can be exported"})
        self.assertEqual(self.s.call("export.generate", {"language": "python", "run_id": "XYZ"})["code"], -32602)

    def test_the_file_is_named_by_hash_and_replaced_when_generated(self):
        first = self.export(SPY)
        path = "exports/x-3c347e41.py"
        content = open(self.s.path(path), "rb").read()
        self.assertEqual(first, {"path": path, "language": "python", "ir_hash": SPY_HASH, "bytes": len(content),
                                 "replaced": False, "verdict": VERDICT})
        canonical = json.dumps(dict(SPY, ir_version=1, rebalance="monthly"), sort_keys=True, separators=(",", ":"))
        self.assertEqual(hashlib.sha256(canonical.encode()).hexdigest(), SPY_HASH)
        self.assertEqual(self.export(SPY)["replaced"], True)
        self.assertEqual(open(self.s.path(path), "rb").read(), content)

    def test_the_verdict_line_follows_the_shebang_so_the_script_runs(self):
        reply = self.export(RULE)
        self.assertTrue(reply["path"].startswith("exports/trend-follow-"), reply)
        script = self.s.path(reply["path"])
        lines = open(script).read().split("\n")
        self.assertEqual(lines[0], "#!/usr/bin/env python3")
        self.assertEqual(lines[1], "# " + VERDICT)
        self.assertTrue(lines[2].startswith("# Generated by Quorvel (Python exporter)."), lines[2])
        bars = self.s.put("bars.csv", "date,symbol,close\n" + "".join(
            f"2024-01-0{d},SPY,{c}\n" for d, c in zip(range(1, 7), [10, 11, 12, 11, 10, 13])))
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
        done = subprocess.run([script, bars], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "date,SPY\n2024-01-01,0.0\n2024-01-02,0.0\n2024-01-03,0.5\n"
                                      "2024-01-04,0.5\n2024-01-05,0.5\n2024-01-06,0.5\n")

    def test_every_language_writes_a_file_it_replaces_later(self):
        # A long name stands after the marker in every language, Pine's
        # declaration line included, so a second export finds it.
        long_name = dict(RULE, name="Long " + "\u00e9\"" * 600)
        for language, extension in (("python", ".py"), ("pine", ".pine"), ("mql5", ".mq5"), ("cpp", ".cpp"),
                                    ("rust", ".rs"), ("csharp", ".cs")):
            with self.subTest(language=language):
                first = self.export(long_name, language)
                self.assertTrue(first["path"].endswith(extension), first)
                self.assertFalse(first["replaced"])
                head = open(self.s.path(first["path"]), "rb").read(1024)
                self.assertIn(b"Generated by Quorvel", head)
                self.assertIn(VERDICT.encode(), head)
                self.assertEqual(self.export(long_name, language)["replaced"], True)

    def test_a_hand_written_file_is_never_overwritten(self):
        named = dict(SPY, name="hand")
        path = self.export(named)["path"]
        for marker_at in (None, 1100):
            body = b"my own code\n" if marker_at is None else b"#" * marker_at + b"Generated by Quorvel"
            self.s.put(path, body)
            with self.subTest(marker_at=marker_at):
                self.assertEqual(self.export(named),
                                 {"code": -32034, "data": {"kind": "export_exists"},
                                  "message": f"{path} exists and was not generated by Quorvel; move it first"})
                self.assertEqual(open(self.s.path(path), "rb").read(), body)


class ExportFolderTest(unittest.TestCase):
    def test_exports_must_be_a_plain_folder(self):
        with ProjectSession() as s:
            os.mkdir(s.path("elsewhere"))
            os.symlink("elsewhere", s.path("exports"))
            self.assertEqual(s.call("export.generate", {"language": "python", "ir": SPY}),
                             {"code": -32034, "data": {"kind": "symlink"},
                              "message": "exports must be a plain folder (not a link or a file)"})
            self.assertEqual(os.listdir(s.path("elsewhere")), [])

    def test_a_full_folder_refuses_new_files_only(self):
        with ProjectSession() as s:
            kept = s.call("export.generate", {"language": "python", "ir": SPY})["path"]
            for i in range(499):
                s.put(f"exports/f{i}", "")
            self.assertEqual(s.call("export.generate", {"language": "python", "ir": dict(SPY, name="new")}),
                             {"code": -32034, "data": {"kind": "too_many_exports"},
                              "message": "exports holds 500 files; remove some first"})
            self.assertEqual(s.call("export.generate", {"language": "python", "ir": SPY})["path"], kept)


if __name__ == "__main__":
    unittest.main()
