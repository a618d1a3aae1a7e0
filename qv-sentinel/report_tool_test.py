"""The report tool and the dump tool as programs: the report of a file as
the scan reply writes it, and a file that cannot be read as an error."""
import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

BIN = Path(os.environ.get("QV_BUILD_DIR", Path(__file__).resolve().parents[1] / "build")) / "bin"
EMPTY_HASH = "ad2e13b69c4fc1fda46413f740f426fc1793cfc6d6da8d226ba619f1aef48be7"
NUMBER_HASH = "eac6e67e73e56462a1c781a02a03e2f464bd609e78a7c9c4bb6aac044c7b5f63"


def ordered(line):
    return json.loads(line, object_pairs_hook=lambda pairs: pairs)


class ReportToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, data):
        p = Path(self.dir.name) / name
        p.write_bytes(data)
        return str(p)

    def report(self, *paths):
        out = subprocess.run([str(BIN / "qv-sentinel-report"), *paths], capture_output=True, check=True).stdout
        return [json.loads(line) for line in out.decode("utf-8").splitlines()]

    def test_reports_of_small_files(self):
        files = {
            "empty.py": b"", "neg.py": b"x = -5\n", "int.py": b"x = 7\n", "float.py": b"x = 2.5\n",
            "bom.py": b"\xef\xbb\xbfx = 1\n", "nul.py": b"x = 1\x00\n",
            "b200.py": b"x = " + b"(" * 200 + b"1" + b")" * 200 + b"\n",
            "b201.py": b"x = " + b"(" * 201 + b"1" + b")" * 201 + b"\n",
        }
        paths = [self.write(n, d) for n, d in files.items()]
        got = dict(zip(files, self.report(*paths)))
        self.assertEqual(got["empty.py"], {"findings": [], "params": {}, "structureHash": EMPTY_HASH,
                                           "suppressed_errors": 0})
        for name, value in (("neg.py", -5), ("int.py", 7), ("float.py", 2.5)):
            self.assertEqual(got[name]["params"], {"x": value})
            self.assertEqual(got[name]["structureHash"], NUMBER_HASH)
        for name in ("bom.py", "nul.py"):
            self.assertEqual(got[name], {"findings": [], "params": {}, "structureHash": "", "syntaxError": True,
                                         "suppressed_errors": 0}, name)
        # The 201st bracket is where CPython reports it, as its SyntaxError counts.
        self.assertEqual(got["b201.py"], {"findings": [], "params": {}, "structureHash": "", "syntaxError": True,
                                          "syntaxErrorAt": {"line": 1, "col": 205,
                                                            "message": "too many nested parentheses"},
                                          "suppressed_errors": 0})
        self.assertNotIn("syntaxError", got["b200.py"])

    def test_member_order_of_a_report_and_a_finding(self):
        src = b"import numpy as np\nx = np.random.rand(3)\ny = '\\ud800'\nw = df.ewm(span=5)\n"
        out = subprocess.run([str(BIN / "qv-sentinel-report"), self.write("r.py", src)], capture_output=True,
                             check=True).stdout.decode("utf-8")
        report = ordered(out)
        self.assertEqual([k for k, _ in report],
                         ["findings", "params", "structureHash", "hashUnstable", "suppressed_errors"])
        finding = dict(report)["findings"][0]
        self.assertEqual([k for k, _ in finding], ["rule", "severity", "message", "line", "col", "endLine", "endCol"])
        self.assertEqual(dict(finding)["rule"], "QN012")
        self.assertEqual(dict(dict(report)["params"]), {"y": "\ufffd" * 3, "ewm.span": 5})

    def test_too_large_is_an_error_text(self):
        path = self.write("big.py", b"#" * 2097153)
        self.assertEqual(self.report(path), [{"error": "source too large to analyse (2097153 bytes, 0+ tokens; "
                                                       "limits 2097152 bytes, 500000 tokens)"}])

    def test_a_missing_file_is_an_error(self):
        missing = str(Path(self.dir.name) / "missing.py")
        r = subprocess.run([str(BIN / "qv-sentinel-report"), missing], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read " + missing, r.stderr)
        self.assertEqual(r.stdout, "")
        r = subprocess.run([str(BIN / "qv-sentinel-astdump")], input=missing + "\n", capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read " + missing, r.stderr)
        self.assertNotIn("OK Module", r.stdout)

    def test_the_dump_tool_survives_chains_at_the_caps(self):
        shapes = [b"x = a" + b"+a" * 249997 + b"\n", b"x = a" + b".b" * 249997 + b"\n", b"f" + b"()" * 249998 + b"\n",
                  b"x" + b"[0]" * 166665 + b"\n", b"if a: pass\n" + b"elif a: pass\n" * 99998,
                  b"f = " + b"lambda x=" * 5450 + b"1" + b": 0" * 5450 + b"\n"]
        paths = [self.write(f"chain{k}.py", s) for k, s in enumerate(shapes)]
        r = subprocess.run([str(BIN / "qv-sentinel-astdump"), "--no-positions"], input="\n".join(paths) + "\n",
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr[-500:])
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), len(shapes))
        self.assertTrue(all(line.startswith(("OK ", "ERR ")) for line in lines))
        # CPython's parser runs out of levels on the long elif chain and the nested lambda defaults.
        self.assertTrue(lines[4].startswith("ERR ") and "too complex" in lines[4])
        self.assertTrue(lines[5].startswith("ERR ") and "too complex" in lines[5])


if __name__ == "__main__":
    unittest.main()
