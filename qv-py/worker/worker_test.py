"""The worker program end to end: one request line on standard input, the
embedded interpreter running the bootstrap, the result file and the exit
status, as the engine starts it (cleared environment, standard input kept
open for the whole run)."""

import json
import os
import pathlib
import site
import subprocess
import sys
import tempfile
import unittest

import pyarrow as pa
import pyarrow.ipc
import pyarrow.parquet

BUILD = pathlib.Path(os.environ["QV_BUILD_DIR"])
WORKER = BUILD / "bin" / "quorvel-engine"
RUNTIME = BUILD / "python"
PYC = str(RUNTIME / "pyc")


def worker_env(**extra):
    env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "PYTHONHOME": sys.base_prefix, "PYTHONNOUSERSITE": "1",
           "PYTHONDONTWRITEBYTECODE": "1", "PYTHONPYCACHEPREFIX": PYC, "PYTHONUNBUFFERED": "1",
           "PYTHONFAULTHANDLER": "1", "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
    env.update(extra)
    return env


class WorkerCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        base = pathlib.Path(self.tmp.name)
        self.root = base / "project"
        self.run_dir = base / "run"
        self.root.mkdir()
        self.run_dir.mkdir()
        pa.parquet.write_table(pa.table({
            "timestamp": ["2024-01-02", "2024-01-02", "2024-01-03"],
            "AAA": [1.0, 2.0, 3.0], "BBB": [4.0, 5.0, 6.0]}), self.root / "prices.parquet")
        self.out = self.run_dir / "py-run-1.weights.arrow"
        self.result = self.run_dir / "py-run-1.result.json"

    def tearDown(self):
        self.tmp.cleanup()

    def request(self, source, entry="strategy", **extra):
        req = {"root": str(self.root), "file": str(self.root / "s.py"), "source": source, "entry": entry,
               "data_path": "prices.parquet", "out_path": str(self.out), "result_path": str(self.result),
               "site_dirs": site.getsitepackages(), "input": "pandas", "params": {}, "data_sha256": None,
               "sandbox": None, "pycache_prefix": PYC, "python_executable": str(RUNTIME / "bin" / "python3.11")}
        req.update(extra)
        return (json.dumps(req) + "\n").encode()

    def start(self, line, env=None, pass_fds=()):
        self.stdout = tempfile.TemporaryFile(dir=self.tmp.name)
        self.stderr = tempfile.TemporaryFile(dir=self.tmp.name)
        proc = subprocess.Popen([str(WORKER), "--worker"], stdin=subprocess.PIPE, stdout=self.stdout,
                                stderr=self.stderr, env=env or worker_env(), cwd=self.root, pass_fds=pass_fds)
        proc.stdin.write(line)
        proc.stdin.flush()
        return proc

    def finish(self, proc, timeout=60):
        # Standard input stays open until the worker ends, as the engine keeps it.
        status = proc.wait(timeout=timeout)
        proc.stdin.close()
        with self.stdout, self.stderr:
            self.stdout.seek(0)
            self.stderr.seek(0)
            return status, self.stdout.read().decode(), self.stderr.read().decode()

    def run_worker(self, line, **kw):
        return self.finish(self.start(line, **kw))

    def answer(self):
        return json.loads(self.result.read_text())


class Strategies(WorkerCase):
    def test_table_and_per_bar_entries_with_pandas_and_arrow(self):
        table = ("import pyarrow as pa\n"
                 "def strategy(data):\n"
                 "    print('rows', data.num_rows if isinstance(data, pa.Table) else len(data))\n"
                 "    if isinstance(data, pa.Table):\n"
                 "        return pa.table({'AAA': pa.array([0.5] * data.num_rows)})\n"
                 "    return data.groupby(level=0).mean() * 0 + 0.25\n")
        per_bar = ("def on_bar(state, bar):\n"
                   "    state['n'] = state.get('n', 0) + 1\n"
                   "    return {'AAA': float(state['n'])}\n")
        cases = [(table, "strategy", "pandas", ["timestamp", "AAA", "BBB"], 2),
                 (table, "strategy", "arrow", ["AAA"], 3),
                 (per_bar, "on_bar", "pandas", ["timestamp", "AAA"], 2),
                 (per_bar, "on_bar", "arrow", ["timestamp", "AAA"], 2)]
        for source, entry, kind, columns, rows in cases:
            with self.subTest(entry=entry, input=kind):
                status, out, err = self.run_worker(self.request(source, entry=entry, input=kind))
                self.assertEqual(status, 0, err)
                answer = self.answer()
                self.assertEqual((answer["ok"], answer["columns"], answer["rows"], answer["input_rows"]),
                                 (True, columns, rows, 3), answer)
                self.assertEqual(pa.ipc.open_file(self.out).read_all().column_names, columns)
                if entry == "strategy":
                    self.assertEqual(out, "rows 3\n")

    def test_failures_of_user_code_are_answers(self):
        cases = [
            ("def other(df): pass\n", {"kind": "entry_not_found", "entry": "strategy", "available": ["other"]}),
            ("raise ImportError('no such thing')\n", {"kind": "user_exception", "phase": "import",
                                                     "exc_type": "ImportError", "message": "no such thing"}),
            ("import sys\nsys.exit(3)\n", {"kind": "user_exception", "phase": "import", "exc_type": "SystemExit",
                                          "message": "user code called sys.exit(3)"}),
            ("def strategy(df):\n    return df['nope']\n", {"kind": "user_exception", "phase": "call",
                                                           "exc_type": "KeyError"}),
            ("def strategy(df):\n    return 5\n", {"kind": "bad_output", "message":
                "entry must return a pandas DataFrame or a pyarrow Table, got builtins.int"}),
            ("def strategy(df):\n    return df.rename_axis('AAA')\n",
             {"kind": "bad_output", "message": "index name 'AAA' is also a column name"}),
            ("def strategy(df):\n    return df.assign(note='buy')\n", {"kind": "bad_output"}),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                status, _, err = self.run_worker(self.request(source))
                self.assertEqual(status, 0, err)
                answer = self.answer()
                self.assertFalse(answer["ok"])
                for key, value in expected.items():
                    self.assertEqual(answer[key], value, answer)
                self.assertFalse(self.out.exists())

    def test_nan_and_infinite_weights_are_written_as_they_are(self):
        status, _, err = self.run_worker(self.request(
            "def strategy(df):\n    return (df * float('nan')).assign(BBB=float('inf'))\n"))
        self.assertEqual(status, 0, err)
        self.assertTrue(self.answer()["ok"])

    def test_check_run_fixes_hashing_without_showing_the_seed(self):
        source = ("import os\n"
                  "def strategy(df):\n"
                  "    print(hash('quorvel'), 'PYTHONHASHSEED' in os.environ, os.environ['OMP_NUM_THREADS'])\n"
                  "    return df\n")
        outputs = []
        for _ in range(2):
            status, out, err = self.run_worker(self.request(source, check_seed=7),
                                               env=worker_env(OMP_NUM_THREADS="8"))
            self.assertEqual(status, 0, err)
            outputs.append(out)
        self.assertEqual(outputs[0], outputs[1])
        self.assertTrue(outputs[0].endswith(" False 1\n"), outputs[0])

    def test_inherited_descriptors_are_closed_before_user_code(self):
        read_end, write_end = os.pipe()
        try:
            source = ("import os\n"
                      f"def strategy(df):\n"
                      f"    try:\n        os.fstat({write_end})\n        print('open')\n"
                      f"    except OSError:\n        print('closed')\n"
                      "    return df\n")
            status, out, err = self.run_worker(self.request(source), pass_fds=(write_end,))
            self.assertEqual((status, out), (0, "closed\n"), err)
        finally:
            os.close(read_end)
            os.close(write_end)


class WorkerFaults(WorkerCase):
    def test_request_lines_that_cannot_be_used(self):
        good = self.request("x = 1\n")
        cases = [
            (b"\xff\xfe\n", ""),
            (b"{not json}\n", "qv-py worker: bad request: key must be a string at line 1 column 2\n"),
            (good[:-1] + b" x\n", "qv-py worker: bad request: trailing characters at line 1 column "),
            (good.replace(b'"params": {}', b'"params": null'),
             "qv-py worker: bad request: invalid type: null, expected a map\n"),
        ]
        for line, stderr in cases:
            with self.subTest(line=line[:40]):
                status, _, err = self.run_worker(line)
                self.assertEqual(status, 64)
                self.assertTrue(err.startswith(stderr) if stderr else err == "", err)
                self.assertFalse(self.result.exists())

    def test_standard_input_closed_at_once_is_an_empty_request(self):
        proc = subprocess.Popen([str(WORKER), "--worker"], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=worker_env())
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 64)
        self.assertEqual(err.decode(), "qv-py worker: bad request: EOF while parsing a value at line 1 column 0\n")

    def test_standard_input_closed_under_a_running_worker_ends_it_with_65(self):
        proc = self.start(self.request("import time\ndef strategy(df):\n    time.sleep(60)\n"))
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=30), 65)
        self.assertFalse(self.result.exists())

    def test_changed_data_file_is_a_data_error_without_python(self):
        status, out, err = self.run_worker(self.request("print('ran')\n", data_sha256="0" * 64))
        self.assertEqual((status, out), (0, ""), err)
        self.assertEqual(self.answer(), {"ok": False, "kind": "data_error", "exc_type": "OSError",
                                         "message": "the data file changed after Quorvel read it", "traceback": ""})

    def test_missing_data_file(self):
        status, _, err = self.run_worker(self.request("x = 1\n", data_path="gone.csv"))
        self.assertEqual(status, 0, err)
        self.assertEqual(self.answer()["message"], "cannot open gone.csv: No such file or directory (os error 2)")

    def test_foreign_bytecode_folder_is_refused_before_user_code(self):
        status, out, err = self.run_worker(self.request("print('ran')\n", pycache_prefix="/elsewhere"))
        self.assertEqual((status, out), (0, ""), err)
        answer = self.answer()
        self.assertEqual(answer["kind"], "internal")
        self.assertEqual(answer["message"], f"RuntimeError: the worker's bytecode cache folder is {PYC!r}, "
                                            "not the one the engine set")

    def test_result_that_cannot_be_written_exits_66(self):
        result = self.run_dir / "missing" / "r.result.json"
        status, _, err = self.run_worker(self.request("def strategy(df):\n    return df\n",
                                                      result_path=str(result)))
        self.assertEqual(status, 66)
        self.assertEqual(err, f"qv-py worker: cannot write {result}: No such file or directory\n")
        self.assertTrue(self.out.exists())


if __name__ == "__main__":
    unittest.main()
