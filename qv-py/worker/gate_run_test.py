"""The code gate in the real worker: project modules load only as approved
UTF-8 source from inside the project, and no new Python process starts. A
strategy that catches the PermissionError still ends its run with the
refusal, and its weights are gone."""

import ast
import hashlib
import json
import os
import pathlib
import tempfile
import unittest
import zipfile

from worker_test import RUNTIME, WorkerCase

CHILD_MESSAGE = ("Your strategy tried to start a new Python process, so Quorvel did not start it. Run the work in "
                 "this one process, or use threads, then run again.")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def importing(module, path_entry=None):
    head = f"import sys\nsys.path.insert(0, {path_entry!r})\n" if path_entry else ""
    return (head + "try:\n"
            f"    import {module} as m\n"
            "    print('loaded', m.VALUE, type(m.__loader__).__name__)\n"
            "except PermissionError as e:\n"
            "    print(repr((e.errno, e.strerror, e.filename)))\n"
            "except ImportError as e:\n"
            "    print(type(e).__name__)\n"
            "def strategy(df):\n"
            "    return df\n")


class CodeGateInTheWorker(WorkerCase):
    def setUp(self):
        super().setUp()
        self.elsewhere = pathlib.Path(tempfile.mkdtemp(dir=self.tmp.name))
        files = {
            "approved.py": b"VALUE = 1\n",
            "edited.py": b"VALUE = 2\n",
            "unpinned.py": b"VALUE = 3\n",
            "latin.py": b"# -*- coding: latin-1 -*-\nVALUE = '\xe9t\xe9'\n",
            "fake.cpython-311-x86_64-linux-gnu.so": b"\x7fELF not really a library",
            "zipped.py": b"VALUE = 1\n# PK\x05\x06" + b"\0" * 18,
        }
        for name, data in files.items():
            (self.root / name).write_bytes(data)
        with zipfile.ZipFile(self.root / "lib.zip", "w") as z:
            z.writestr("inzip.py", "VALUE = 5\n")
        (self.elsewhere / "faraway.py").write_bytes(b"VALUE = 4\n")
        (self.root / "linked.py").symlink_to(self.elsewhere / "faraway.py")
        self.pins = {"approved.py": sha(files["approved.py"]), "edited.py": sha(b"VALUE = 9\n")}

    def run_gated(self, source, **extra):
        status, out, err = self.run_worker(self.request(source, **extra))
        self.assertEqual(status, 0, err)
        return out, self.answer()

    def test_approved_project_module_loads_through_the_gate(self):
        out, answer = self.run_gated(importing("approved"), module_sha256=self.pins)
        self.assertEqual(out, "loaded 1 _SourceLoader\n")
        self.assertTrue(answer["ok"], answer)
        self.assertTrue(self.out.exists())

    def test_refused_code_ends_the_run_whatever_the_strategy_did(self):
        changed = {"expected_sha256": self.pins["edited.py"], "sha256": sha(b"VALUE = 2\n")}
        cases = [
            ("edited", None, self.pins, "source_changed", "edited.py", changed),
            ("unpinned", None, self.pins, "source_changed", "unpinned.py", {"expected_sha256": "", "sha256": ""}),
            ("latin", None, None, "coding_refused", "latin.py", {}),
            ("fake", None, None, "code_not_source", "fake.cpython-311-x86_64-linux-gnu.so", {}),
            ("zipped", None, None, "code_not_source", "zipped.py", {}),
            # The zip importer swallows the PermissionError of its archive and
            # reports the module missing; the refusal decides all the same.
            ("inzip", str(self.root / "lib.zip"), None, "code_not_source", "lib.zip", {}),
            ("linked", None, None, "code_outside", "linked.py", {}),
            ("faraway", str(self.elsewhere), None, "code_outside", str(self.elsewhere / "faraway.py"), {}),
        ]
        for module, path_entry, pins, kind, path, hashes in cases:
            with self.subTest(module=module):
                extra = {"module_sha256": pins} if pins else {}
                out, answer = self.run_gated(importing(module, path_entry), **extra)
                if module == "inzip":
                    self.assertEqual(out, "ModuleNotFoundError\n")
                else:
                    self.assertTrue(out.startswith("(13, "), out)
                    errno, _, filename = ast.literal_eval(out)
                    self.assertEqual((errno, filename), (13, path), out)
                self.assertEqual(answer, {"kind": kind, "path": path, **hashes, "ok": False})
                self.assertEqual(list(answer), ["kind", "path", *hashes, "ok"])
                self.assertFalse(self.out.exists())
                self.assertFalse(pathlib.Path(str(self.out) + ".tmp").exists())

    def test_a_new_python_process_is_refused(self):
        marker = self.run_dir / "child-ran"
        write_marker = "import sys; open(sys.argv[1], 'w')"
        starts = [
            f"subprocess.run({['python3', '-c', write_marker, str(marker)]!r})",
            f"subprocess.run({['/bin/sh', '-c', f'python3 -c {write_marker!r} {marker}']!r})",
            "subprocess.run([sys.executable, '-c', 'pass'])",
            "os.system('ls / >/dev/null; python -c pass')",
        ]
        words = ["python3", "python3", str(RUNTIME / "bin" / "python3.11"), "python"]
        for start, word in zip(starts, words):
            with self.subTest(start=start):
                source = ("import os, subprocess, sys\n"
                          "try:\n"
                          f"    {start}\n"
                          "    print('started')\n"
                          "except PermissionError as e:\n"
                          "    print(repr((e.errno, e.strerror, e.filename)))\n"
                          "def strategy(df):\n"
                          "    return df\n")
                out, answer = self.run_gated(source)
                self.assertTrue(out.startswith("(13, "), out)
                errno, message, path = ast.literal_eval(out)
                self.assertEqual((errno, message), (13, CHILD_MESSAGE))
                self.assertEqual(answer["kind"], "python_child_refused")
                self.assertEqual((path, answer["path"]), (word, word))
                self.assertFalse(marker.exists())
                self.assertFalse(self.out.exists())

    def test_other_programs_still_start(self):
        out, answer = self.run_gated("import subprocess\nprint(subprocess.run(['/bin/echo', 'hi'],"
                                     " capture_output=True).stdout)\ndef strategy(df):\n    return df\n")
        self.assertEqual(out, "b'hi\\n'\n")
        self.assertTrue(answer["ok"], answer)


if __name__ == "__main__":
    unittest.main()
