"""The bootstrap module run in this interpreter, as the worker runs it: the text
compiled under its code name, main() called with an open data descriptor."""

import importlib.machinery
import importlib.util
import json
import math
import os
import pathlib
import sys
import tempfile
import types
import unittest

import pyarrow as pa
import pyarrow.csv
import pyarrow.ipc
import pyarrow.parquet

HERE = pathlib.Path(__file__).resolve().parent
PREFIX = "/nonexistent/qv-bootstrap-test-pycache"


def load_bootstrap():
    module = types.ModuleType("_quorvel_bootstrap")
    code = compile((HERE / "bootstrap.py").read_text(), "<quorvel-bootstrap>", "exec")
    exec(code, module.__dict__)
    return module


def prices(times=None):
    times = times or ["2024-01-02", "2024-01-03", "2024-01-04"]
    return pa.table({
        "timestamp": pa.array(times),
        "AAA": pa.array([10.0 + i for i in range(len(times))]),
        "BBB": pa.array([20.0 + i for i in range(len(times))]),
    })


class BootstrapCase(unittest.TestCase):
    def setUp(self):
        self.boot = load_bootstrap()
        self.dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.dir.name)
        self._prefix = sys.pycache_prefix
        sys.pycache_prefix = PREFIX

    def tearDown(self):
        sys.pycache_prefix = self._prefix
        sys.modules.pop("user_strategy", None)
        # main() puts its finder first on sys.meta_path once per worker; this
        # process runs main() many times.
        sys.meta_path[:] = [f for f in sys.meta_path if type(f).__name__ != "_GateFinder"]
        self.dir.cleanup()

    def write_data(self, name, table=None, how=None):
        table = table if table is not None else prices()
        path = self.root / name
        kind = how or path.suffix.lower()
        if kind == ".csv":
            pa.csv.write_csv(table, path)
        elif kind == ".parquet":
            pa.parquet.write_table(table, path)
        elif kind == "stream":
            with pa.ipc.new_stream(path, table.schema) as w:
                w.write_table(table)
        else:
            with pa.ipc.new_file(path, table.schema) as w:
                w.write_table(table)
        return name

    def run_strategy(self, source, entry="strategy", data=None, is_project_source=lambda path: False, **extra):
        data = data or self.write_data("prices.parquet")
        req = {"root": str(self.root), "file": str(self.root / "s.py"), "source": source,
               "entry": entry, "data_path": data, "out_path": str(self.root / "w.weights.arrow"),
               "result_path": str(self.root / "r.result.json"), "site_dirs": [], "input": "pandas",
               "params": {}, "data_sha256": None, "sandbox": None, "pycache_prefix": PREFIX}
        req.update(extra)
        fd = os.open(self.root / data, os.O_RDONLY)
        answer = self.boot.main(json.dumps(req), fd, is_project_source)
        self.assertIsInstance(answer, str)
        return json.loads(answer)

    def weights(self):
        return pa.ipc.open_file(self.root / "w.weights.arrow").read_all()


class TableEntry(BootstrapCase):
    def test_pandas_frame_with_date_index_becomes_time_column_first(self):
        answer = self.run_strategy(
            "def strategy(df, scale=1.0):\n"
            "    assert str(df.index.dtype).startswith('datetime64')\n"
            "    return (df[['AAA', 'BBB']] * 0 + 0.5 * scale)\n",
            params={"scale": 2.0})
        self.assertEqual(answer["ok"], True, answer)
        self.assertEqual(answer["columns"], ["timestamp", "AAA", "BBB"])
        self.assertEqual((answer["rows"], answer["input_rows"]), (3, 3))
        self.assertIsInstance(answer["python_ms"], float)
        table = self.weights()
        self.assertTrue(pa.types.is_timestamp(table.schema.field("timestamp").type))
        self.assertEqual(table.column("BBB").to_pylist(), [1.0, 1.0, 1.0])
        self.assertFalse((self.root / "w.weights.arrow.tmp").exists())

    def test_arrow_input_and_returned_record_batch(self):
        answer = self.run_strategy(
            "import pyarrow as pa\n"
            "def strategy(t):\n"
            "    assert isinstance(t, pa.Table)\n"
            "    return pa.record_batch({'AAA': [1, 0, 1]})\n",
            input="arrow")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(self.weights().column("AAA").to_pylist(), [1, 0, 1])

    def test_series_and_range_index(self):
        answer = self.run_strategy(
            "import pandas as pd\n"
            "def strategy(df):\n"
            "    return pd.Series([0.1, 0.2, 0.3], name='w')\n")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["columns"], ["w"])

    def test_data_formats_choose_by_lowercased_suffix(self):
        src = "def strategy(df):\n    return df[['AAA']]\n"
        for name, how in [("p.CSV", ".csv"), ("p.arrow", None), ("p.feather", None),
                          ("stream.arrow", "stream"), ("p.parquet", None)]:
            with self.subTest(name=name):
                answer = self.run_strategy(src, data=self.write_data(name, how=how))
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(answer["input_rows"], 3)

    def test_unsupported_data_suffix_is_a_data_error(self):
        (self.root / "p.txt").write_text("x")
        answer = self.run_strategy("def strategy(df):\n    return df\n", data="p.txt")
        self.assertEqual(answer["kind"], "data_error")
        self.assertEqual(answer["exc_type"], "ValueError")
        self.assertEqual(answer["message"],
                         "unsupported data file type: p.txt (use .arrow, .feather, .parquet or .csv)")


class PandasInput(BootstrapCase):
    DESCRIBE = ("def strategy(df):\n"
                "    print(type(df.index).__name__, df.index.name, str(df.index.dtype), list(df.columns))\n"
                "    return df[['close']] * 0 + 1\n")

    def test_engine_loaded_table_is_read_as_arrow_whatever_the_data_suffix(self):
        import contextlib
        import io
        loaded = pa.table({"date": pa.array([1, 2], pa.timestamp("ns", "+05:30")), "close": [1.0, 2.0]})
        self.write_data("prices.csv", loaded, how=".arrow")
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            answer = self.run_strategy(self.DESCRIBE, data="prices.csv",
                                       loaded_table=str(self.root / "prices.csv"))
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(printed.getvalue(), "DatetimeIndex date datetime64[ns, UTC+05:30] ['close']\n")
        self.assertEqual(self.weights().schema.field("date").type, pa.timestamp("ns", "+05:30"))

    def test_arrow_files_from_pandas_keep_a_stored_time_index(self):
        import contextlib
        import io
        import pandas as pd
        days = pd.date_range("2024-01-02", periods=2, freq="D").as_unit("ns")
        pairs = pd.MultiIndex.from_product([days, ["A", "B"]], names=["date", "symbol"])
        cases = [
            (pd.DataFrame({"close": [1.0, 2.0]}, index=days.rename("date")),
             "DatetimeIndex date datetime64[ns] ['close']\n"),
            (pd.DataFrame({"close": [1.0, 2.0]}, index=days.tz_localize("UTC")),
             "DatetimeIndex None datetime64[ns, UTC] ['close']\n"),
            (pd.DataFrame({"close": [1.0, 2.0, 3.0, 4.0]}, index=pairs),
             "DatetimeIndex date datetime64[ns] ['close', 'symbol']\n"),
        ]
        for frame, expected in cases:
            with self.subTest(expected=expected):
                self.write_data("p.arrow", pa.Table.from_pandas(frame))
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    answer = self.run_strategy(self.DESCRIBE, data="p.arrow")
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(printed.getvalue(), expected)


class Failures(BootstrapCase):
    def test_user_code_failures(self):
        cases = [
            ("raise ValueError('boom')\n", "user_exception", "import", "ValueError", "boom"),
            ("import sys\nsys.exit(3)\n", "user_exception", "import", "SystemExit", "user code called sys.exit(3)"),
            ("def strategy(df):\n    raise KeyboardInterrupt\n", "user_exception", "call", "KeyboardInterrupt", ""),
            ("def strategy(df):\n    raise SystemExit\n", "user_exception", "call", "SystemExit",
             "user code called sys.exit(None)"),
            ("def strategy(:\n", "user_exception", "import", "SyntaxError", None),
        ]
        for source, kind, phase, exc_type, message in cases:
            with self.subTest(source=source):
                answer = self.run_strategy(source)
                self.assertEqual((answer["ok"], answer["kind"], answer["phase"], answer["exc_type"]),
                                 (False, kind, phase, exc_type))
                if message is not None:
                    self.assertEqual(answer["message"], message)
                self.assertNotIn("<quorvel-bootstrap>", answer["traceback"].splitlines()[1])

    def test_a_full_or_capped_disk_is_the_runs_limit(self):
        # What the kernel answers a write past the file-size wall, or on a full disk.
        raising = "import errno\ndef strategy(df):\n    raise OSError(errno.{}, 'x')\n"
        cases = [
            ("EFBIG", {"disk": 1 << 20}, ("resource_limit", "disk")),
            ("EFBIG", {}, ("user_exception", None)),
            ("ENOSPC", {}, ("resource_limit", "disk_full")),
            ("EDQUOT", {"disk": 1 << 20}, ("resource_limit", "disk_full")),
        ]
        for name, limits, (kind, limit) in cases:
            with self.subTest(name=name, limits=limits):
                self.boot._limits.clear()
                answer = self.run_strategy(raising.format(name), limits=limits)
                self.assertEqual((answer["kind"], answer.get("limit")), (kind, limit))
                if limit == "disk":
                    self.assertEqual(answer["value"], 1 << 20)
                elif limit == "disk_full":
                    # The bytes left where the run's folder is (this disk is not full).
                    self.assertGreater(answer["value"], 1 << 20)

    def test_traceback_begins_at_the_strategy_frame(self):
        answer = self.run_strategy("def strategy(df):\n    return 1 / 0\n")
        lines = answer["traceback"].splitlines()
        self.assertEqual(lines[0], "Traceback (most recent call last):")
        self.assertIn(str(self.root / "s.py"), lines[1])
        self.assertIn("ZeroDivisionError", lines[-1])

    def test_missing_entry_lists_public_callables_of_the_strategy_only(self):
        answer = self.run_strategy(
            "from os.path import join\nLIMIT = 3\nclass Model: pass\n"
            "def zeta(df): pass\ndef alpha(df): pass\ndef _hidden(df): pass\n",
            entry="LIMIT")
        self.assertEqual(answer, {"ok": False, "kind": "entry_not_found", "entry": "LIMIT",
                                  "available": ["Model", "alpha", "zeta"]})

    def test_unusable_weights(self):
        cases = [
            ("return {'a': 1}", "entry must return a pandas DataFrame or a pyarrow Table, got builtins.dict"),
            ("return [1]", "entry must return a pandas DataFrame or a pyarrow Table, got builtins.list"),
            ("return df.rename_axis('date').assign(date=1.0)", "index name 'date' is also a column name"),
            ("return df.assign(sym='x')", "weights column 'sym' has type large_string; weights must be numeric"),
            ("import pyarrow as pa\n    return pa.table({})", "weights table has no columns"),
            ("import pyarrow as pa, datetime as d\n"
             "    return pa.table({'t': pa.array([0], pa.timestamp('s')), 'd': pa.array([d.date(2024, 1, 1)])})",
             "weights table has more than one time column ('d')"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                answer = self.run_strategy(f"def strategy(df):\n    {body}\n")
                self.assertEqual(answer, {"ok": False, "kind": "bad_output", "message": message})
                self.assertFalse((self.root / "w.weights.arrow").exists())

    def test_numeric_kinds_and_nan_are_accepted(self):
        answer = self.run_strategy(
            "import pyarrow as pa\n"
            "def strategy(t):\n"
            "    return pa.table({'b': [True, False], 'n': pa.nulls(2), 'f': [float('nan'), float('inf')]})\n",
            input="arrow")
        self.assertTrue(answer["ok"], answer)

    def test_bytecode_folder_mismatch_raises(self):
        for prefix in ["", "/elsewhere", None]:
            with self.subTest(prefix=prefix), self.assertRaises(RuntimeError) as caught:
                self.run_strategy("def strategy(df):\n    return df\n", pycache_prefix=prefix)
            self.assertEqual(str(caught.exception),
                             f"the worker's bytecode cache folder is {PREFIX!r}, not the one the engine set")


class PerBar(BootstrapCase):
    def bar_data(self):
        return self.write_data("bars.parquet", pa.table({
            "time": pa.array(["2024-01-03", "2024-01-02", "2024-01-02", "2024-01-03", "2024-01-02"]),
            "sym": ["B", "A", "B", "A", "C"], "close": [1.0, 2.0, 3.0, 4.0, 5.0]}))

    def test_bars_in_time_order_with_rows_in_file_order(self):
        answer = self.run_strategy(
            "def on_bar(state, bar, k=1):\n"
            "    state['n'] = state.get('n', 0) + k\n"
            "    return {s: state['n'] for s in bar['sym']} if state['n'] > 1 else None\n",
            entry="on_bar", data=self.bar_data())
        self.assertTrue(answer["ok"], answer)
        table = self.weights()
        self.assertEqual(table.column_names, ["time", "B", "A"])
        self.assertEqual([t.day for t in table.column("time").to_pylist()], [2, 3])
        self.assertTrue(math.isnan(table.column("B").to_pylist()[0]))
        self.assertEqual(table.column("A").to_pylist()[1], 2.0)

    def test_bar_table_holds_only_its_rows_and_no_metadata(self):
        answer = self.run_strategy(
            "def on_bar(state, bar):\n"
            "    assert bar.schema.metadata is None, bar.schema.metadata\n"
            "    state.setdefault('sizes', []).append(bar.num_rows)\n"
            "    return 0.5 if len(state['sizes']) == 2 and state['sizes'] == [3, 2] else None\n",
            entry="on_bar", data=self.bar_data(), input="arrow")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(self.weights().column("weight").to_pylist()[1], 0.5)

    def test_without_time_column_each_row_is_a_bar(self):
        data = self.write_data("rows.parquet", pa.table({"x": [1.0, 2.0, 3.0]}))
        answer = self.run_strategy("def on_bar(state, bar):\n    return float(bar['x'].iloc[0])\n",
                                   entry="on_bar", data=data)
        self.assertEqual(answer["columns"], ["weight"])
        self.assertEqual(self.weights().column("weight").to_pylist(), [1.0, 2.0, 3.0])

    def test_per_bar_refusals(self):
        no_time = self.write_data("rows.parquet", pa.table({"x": [1.0]}))
        null_time = self.write_data("null.parquet", pa.table({"time": ["2024-01-02", None], "x": [1.0, 2.0]}))
        cases = [
            ("return None", no_time, "bad_output", "weights table has no columns"),
            ("return {1: 1.0, '1': 2.0}", no_time, "bad_output", "on_bar returned the weight '1' twice"),
            ("return 'x'", no_time, "bad_output",
             "on_bar must return a dict or pandas Series of weights by symbol, or one number, got builtins.str"),
            ("return {'time': 1.0}", self.bar_data(), "bad_output",
             "on_bar returned a weight named 'time', the name of the time column"),
            ("return None", null_time, "data_error", "the time column has empty values"),
        ]
        for body, data, kind, message in cases:
            with self.subTest(body=body, data=data):
                answer = self.run_strategy(f"def on_bar(state, bar):\n    {body}\n", entry="on_bar", data=data)
                self.assertEqual((answer["kind"], answer["message"]), (kind, message))

    def test_all_none_with_time_column_keeps_only_times(self):
        answer = self.run_strategy("def on_bar(state, bar):\n    return None\n", entry="on_bar",
                                   data=self.bar_data())
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["columns"], ["time"])
        self.assertEqual(answer["rows"], 2)


class ImportGuard(BootstrapCase):
    """The bootstrap's side of the code gate, with the interpreter's own
    io.open_code standing in for the gate's hook."""

    def setUp(self):
        super().setUp()
        self.modules = set(sys.modules)

    def tearDown(self):
        for name in set(sys.modules) - self.modules:
            if name.startswith("qvg_"):
                del sys.modules[name]
        super().tearDown()

    def project_module(self, name, data):
        (self.root / name).write_bytes(data)

    def in_project(self, path):
        return os.path.dirname(path).startswith(str(self.root))

    def run_importing(self, source, is_project_source):
        return self.run_strategy(source + "def strategy(df):\n    return df\n",
                                 is_project_source=is_project_source)

    def test_project_sources_load_through_the_gate_loader_as_utf8(self):
        # The bytes are UTF-8; a coding line naming Latin-1 must not make them
        # mean other text.
        self.project_module("qvg_latin.py", "# -*- coding: latin-1 -*-\nNAME = '\u00e9t\u00e9'\n".encode())
        self.project_module("qvg_plain.py", b"NAME = 'plain'\n")
        seen = []

        def is_project_source(path):
            seen.append(os.path.basename(path))
            return os.path.basename(path) == "qvg_latin.py"

        answer = self.run_importing(
            "import qvg_latin, qvg_plain\n",
            is_project_source)
        self.assertTrue(answer["ok"], answer)
        self.assertIn("qvg_latin.py", seen)
        latin = sys.modules["qvg_latin"]
        self.assertEqual(latin.NAME, "\u00e9t\u00e9")
        self.assertEqual(type(latin.__loader__).__name__, "_SourceLoader")
        self.assertEqual(latin.__loader__.get_source("qvg_latin").splitlines()[1], "NAME = '\u00e9t\u00e9'")
        # A file the gate does not serve as project source keeps the usual loader.
        self.assertIs(type(sys.modules["qvg_plain"].__loader__), importlib.machinery.SourceFileLoader)

    def test_packages_keep_their_search_locations(self):
        (self.root / "qvg_pkg").mkdir()
        self.project_module("qvg_pkg/__init__.py", b"VALUE = 1\n")
        self.project_module("qvg_pkg/inner.py", b"VALUE = 2\n")
        answer = self.run_importing("import qvg_pkg.inner\n", self.in_project)
        self.assertTrue(answer["ok"], answer)
        pkg = sys.modules["qvg_pkg"]
        self.assertEqual((pkg.VALUE, sys.modules["qvg_pkg.inner"].VALUE), (1, 2))
        self.assertEqual(list(pkg.__path__), [str(self.root / "qvg_pkg")])
        self.assertEqual(type(sys.modules["qvg_pkg.inner"].__loader__).__name__, "_SourceLoader")

    def test_other_finders_and_loader_kinds_pass_unchanged(self):
        self.project_module("qvg_custom.py", b"VALUE = 3\n")
        root = str(self.root)

        class OwnLoader(importlib.machinery.SourceFileLoader):
            pass

        class OwnFinder:
            def find_spec(self, name, path=None, target=None):
                if name != "qvg_custom":
                    return None
                origin = os.path.join(root, "qvg_custom.py")
                return importlib.util.spec_from_file_location(name, origin, loader=OwnLoader(name, origin))

        own = OwnFinder()
        sys.meta_path.insert(0, own)
        try:
            answer = self.run_importing("import qvg_custom, json\n", self.in_project)
        finally:
            sys.meta_path.remove(own)
        self.assertTrue(answer["ok"], answer)
        self.assertIs(type(sys.modules["qvg_custom"].__loader__), OwnLoader)

    def test_ctypes_raw_memory_raises_audit_events_first(self):
        import ctypes
        buffer = ctypes.create_string_buffer(b"abcd")
        seen = []
        sys.addaudithook(lambda event, args: seen.append((event, buffer.raw))
                         if event in ("ctypes.memmove", "ctypes.memset") else None)
        answer = self.run_strategy("def strategy(df):\n    return df\n")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual((ctypes.memmove.__name__, ctypes.memset.__name__, ctypes.cast.__name__),
                         ("memmove", "memset", "cast"))
        ctypes.memmove(buffer, b"xy", 2)
        ctypes.memset(buffer, ord("z"), 1)
        self.assertEqual(buffer.raw, b"zycd\0")
        # Each event comes before the copy it announces.
        self.assertEqual(seen[0], ("ctypes.memmove", b"abcd\0"))
        self.assertIn(("ctypes.memset", b"xycd\0"), seen)


# Run in a fresh interpreter of its own: this process's earlier cases may have
# started Arrow's threads already.
_THREADS_SEEN = r"""
import json, os, sys, tempfile
sys.path.insert(0, sys.argv[1])
import pyarrow as pa, pyarrow.ipc
import bootstrap_test

def tasks():
    return len(os.listdir("/proc/self/task"))

folder = tempfile.mkdtemp()
columns = {"timestamp": pa.array(range(0, 4000 * 86400 * 10**9, 86400 * 10**9), pa.timestamp("ns"))}
columns.update({"S%d" % k: pa.array([float(i + k) for i in range(4000)]) for k in range(12)})
table = pa.table(columns)
with pa.ipc.new_file(os.path.join(folder, "p.arrow"), table.schema) as w:
    w.write_table(table)
sys.pycache_prefix = bootstrap_test.PREFIX
source = ("import os\n"
          "def strategy(df):\n"
          "    global seen\n"
          "    seen = len(os.listdir('/proc/self/task'))\n"
          "    return df * 0.5\n")
req = {"root": folder, "file": os.path.join(folder, "s.py"), "source": source, "entry": "strategy",
       "data_path": "p.arrow", "out_path": os.path.join(folder, "w.arrow"), "site_dirs": [], "input": "pandas",
       "params": {}, "pycache_prefix": bootstrap_test.PREFIX}
before = tasks()
answer = json.loads(bootstrap_test.load_bootstrap().main(
    json.dumps(req), os.open(os.path.join(folder, "p.arrow"), os.O_RDONLY), lambda path: False))
after = tasks()
weights = pa.ipc.open_file(os.path.join(folder, "w.arrow")).read_all()
print(json.dumps({"ok": answer["ok"], "before": before, "in_strategy": sys.modules["user_strategy"].seen,
                  "after": after, "S11": weights.column("S11")[3999].as_py()}))
"""


class Conversions(unittest.TestCase):
    # The frame handed to the strategy and the weights it hands back are
    # converted on the worker's own thread: a set's data is small, and a pool
    # started for it costs a run more than it saves.
    def test_the_frames_on_either_side_of_user_code_start_no_threads(self):
        import subprocess
        done = subprocess.run([sys.executable, "-c", _THREADS_SEEN, str(HERE)], capture_output=True, text=True,
                              check=True)
        seen = json.loads(done.stdout)
        self.assertEqual(seen, {"ok": True, "before": seen["before"], "in_strategy": seen["before"],
                                "after": seen["before"], "S11": (3999 + 11) * 0.5}, done.stderr)

    # The frame a table without pandas metadata becomes is made without the
    # time column in it; it must be the frame set_index of that column gives.
    def test_the_strategys_frame_is_the_one_set_index_gives(self):
        import datetime as dt
        import pandas as pd
        times = pa.array([1, 2, None, 4], pa.timestamp("ns"))
        floats = pa.array([1.0, None, 3.0, 4.0])
        days = [dt.date(2024, 1, d) for d in (2, 3, 4, 5)]
        cases = {
            "numbers": pa.table({"timestamp": times, "A": floats, "B": [1.0, 2.0, 3.0, 4.0]}),
            "times without a gap": pa.table({"timestamp": pa.array([1, 2, 3, 4], pa.timestamp("ns")), "A": floats}),
            "ints, bools and nulls": pa.table({"timestamp": times, "i": [1, None, 3, 4],
                                               "j": pa.array([1, 2, 3, 4], pa.int32()),
                                               "b": [True, None, False, True], "n": pa.nulls(4)}),
            "zoned, not first": pa.table({"A": floats, "date": pa.array([1, 2, 3, 4], pa.timestamp("us", "America/New_York"))}),
            "fixed offset": pa.table({"t": pa.array([1, 2, 3, 4], pa.timestamp("s", "+05:30")), "A": floats}),
            "dates": pa.table({"d": pa.array(days), "A": floats}),
            "dates of 64 bits": pa.table({"d": pa.array(days, pa.date64()), "A": floats}),
            "times as text": pa.table({"Date": [str(d) for d in days], "A": floats}),
            "times as integers": pa.table({"time": [1, 2, 3, 4], "A": floats}),
            "no time column": pa.table({"A": floats, "s": ["a", "b", "c", "d"]}),
            "the time column alone": pa.table({"timestamp": times}),
            "a second timestamp": pa.table({"timestamp": times, "other": times, "A": floats}),
            "text and categories": pa.table({"timestamp": times, "sym": ["a", "b", "c", None],
                                             "cat": pa.array(["x", "y", "x", "y"]).dictionary_encode()}),
            "repeated names": pa.Table.from_arrays([times, floats, floats], names=["timestamp", "A", "A"]),
            "odd names": pa.Table.from_arrays([times, floats, floats, floats], names=["timestamp", "", "1", "a b/\u00e7"]),
            "several chunks": pa.concat_tables([pa.table({"timestamp": times, "A": floats})] * 2),
            "no rows": pa.table({"timestamp": pa.array([], pa.timestamp("ns")), "A": pa.array([], pa.float64())}),
            "other metadata": pa.table({"timestamp": times, "A": floats}).replace_schema_metadata({"k": "v"}),
        }
        boot = load_bootstrap()
        for name, table in cases.items():
            with self.subTest(name):
                made = boot._to_pandas(pa, table)
                expected = table.to_pandas()
                col = boot._time_column(pa, table)
                if col is not None:
                    if not pd.api.types.is_datetime64_any_dtype(expected[col]):
                        expected[col] = pd.to_datetime(expected[col])
                    expected = expected.set_index(col)
                pd.testing.assert_frame_equal(made, expected, check_exact=True, check_freq=True, check_flags=True)
                self.assertEqual(_frame_looks(made), _frame_looks(expected))

    # The weights of a frame of one numpy dtype are converted column by
    # column; the file must be the one from_pandas of the reset frame writes.
    def test_weights_files_are_the_bytes_the_reset_frame_gives(self):
        import datetime as dt
        import numpy as np
        import pandas as pd
        days = pd.date_range("2024-01-02", periods=4, freq="D")
        ones = [1.0, 2.0, 3.0, 4.0]
        with_attrs = pd.DataFrame({"A": ones}, index=days)
        with_attrs.attrs["note"] = 1
        cases = {
            "floats with NaN and inf": pd.DataFrame({"A": [1.0, np.nan, np.inf, -np.inf], "B": 0.5}, index=days),
            "a named index": pd.DataFrame({"A": ones}, index=days.rename("date")),
            "a zoned index": pd.DataFrame({"A": ones}, index=days.tz_localize("Europe/Paris")),
            "a fixed offset": pd.DataFrame({"A": ones}, index=days.tz_localize(dt.timezone(dt.timedelta(hours=5, minutes=30)))),
            "an index of ns with NaT": pd.DataFrame({"A": ones}, index=pd.DatetimeIndex(
                ["2024-01-01", None, "2024-01-03", "2024-01-04"]).as_unit("ns")),
            "a range index": pd.DataFrame({"A": ones}),
            "int64": pd.DataFrame({"A": [1, 2, 3, 4], "B": [0, 0, 1, 1]}, index=days),
            "int32": pd.DataFrame({"A": np.arange(4, dtype="int32")}, index=days),
            "uint8": pd.DataFrame({"A": np.arange(4, dtype="uint8")}, index=days),
            "bools": pd.DataFrame({"A": [True, False, True, True]}, index=days),
            "float32": pd.DataFrame({"A": np.arange(4, dtype="float32")}, index=days),
            "float16": pd.DataFrame({"A": np.arange(4, dtype="float16")}, index=days),
            "mixed dtypes": pd.DataFrame({"A": ones, "B": [1, 2, 3, 4]}, index=days),
            "nullable floats": pd.DataFrame({"A": pd.array([1.0, None, 3.0, 4.0], dtype="Float64")}, index=days),
            "integer labels": pd.DataFrame({0: ones, 1: ones}, index=days),
            "tuple labels": pd.DataFrame([[1.0, 2.0]] * 4, columns=pd.MultiIndex.from_tuples([("a", 1), ("b", 2)]),
                                         index=days),
            "no weight columns": pd.DataFrame(index=days),
            "no rows": pd.DataFrame({"A": np.array([], dtype="float64")}, index=pd.DatetimeIndex([], dtype="datetime64[ns]")),
            "an integer index": pd.DataFrame({"A": ones}, index=[5, 6, 7, 8]),
            "an index of dates": pd.DataFrame({"A": ones}, index=[d.date() for d in days]),
            "attributes": with_attrs,
            "a named series": pd.Series(ones, index=days, name="w"),
            "an unnamed series": pd.Series(ones, index=days),
            "every other column": pd.DataFrame(np.arange(16.0).reshape(4, 4), index=days).iloc[:, ::2],
            "unsorted times": pd.DataFrame({"A": [1.0, 2.0]}, index=pd.DatetimeIndex(["2024-03-01", "2024-01-01"])),
            "numbers as objects": pd.DataFrame({"A": np.array(ones, dtype=object)}, index=days),
            "text": pd.DataFrame({"A": ["x", "y", "z", "w"]}, index=days),
            "repeated labels": pd.DataFrame([[1.0, 2.0]] * 4, columns=["A", "A"], index=days),
            "labels alike as text": pd.DataFrame([[1.0, 2.0]] * 4, columns=[1, "1"], index=days),
            "an index named as a label's text": pd.DataFrame({"1": ones}, index=days.rename(1)),
            "an index named as a column": pd.DataFrame({"date": ones}, index=days.rename("date")),
        }
        boot = load_bootstrap()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "w.arrow")
            for name, out in cases.items():
                with self.subTest(name):
                    self.assertEqual(_weights_bytes(boot, boot._to_weights_table, out, path),
                                     _weights_bytes(boot, _reset_frame_table, out, path))


def _frame_looks(frame):
    index = frame.index
    return (type(index).__name__, index.name, str(index.dtype), getattr(index, "freq", None),
            str(getattr(index, "tz", None)), index.array._ndarray.flags.writeable, list(frame.columns),
            str(frame.columns.dtype), [str(d) for d in frame.dtypes], frame.flags.allows_duplicate_labels,
            frame.attrs)


def _reset_frame_table(pa, out):
    """The weights table of a frame by the index reset and from_pandas."""
    import pandas as pd
    if isinstance(out, pd.Series):
        out = out.to_frame()
    if isinstance(out.index, pd.RangeIndex):
        frame = out.reset_index(drop=True)
    else:
        name = out.index.name if out.index.name is not None else "timestamp"
        if name in out.columns:
            raise ValueError(f"index name {name!r} is also a column name")
        frame = out.rename_axis(index=name).reset_index()
    frame.columns = [str(c) for c in frame.columns]
    return pa.Table.from_pandas(frame, preserve_index=False)


def _weights_bytes(boot, convert, out, path):
    """The weights file's bytes, or the text of the conversion's refusal."""
    try:
        table = boot._check_weights_table(pa, convert(pa, out))
    except Exception as exc:
        return f"{type(exc).__name__}: {exc}"
    boot._write_weights(pa, table, path)
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
