# The worker's bootstrap module. The worker compiles this text once per run
# under a code name that begins "<quorvel-bootstrap" and calls main(); it reads the
# prices from the open data descriptor, runs the strategy text carried in the
# request, checks what the entry returned and writes the target weights as an
# Arrow IPC file. Every failure of user code, data or weights comes back as an
# answer whose "ok" is false; the module raises only for faults outside them.

import errno
import importlib
import importlib.machinery
import importlib.util
import json
import numbers
import os
import sys
import time
import traceback
import types

_BOOTSTRAP_FILE = "<quorvel-bootstrap"
_TIME_NAMES = ("timestamp", "datetime", "date", "time")
ONBAR_ENTRY = "on_bar"
# Taken before any user code runs, so that a strategy cannot swap it.
_open_code = __import__("io").open_code
# The run's limits as the engine set them (the request's "limits").
_limits = {}
# The run folder, whose disk a full one is measured on.
_run_folder = "."


class _Answer(Exception):
    """Carries a failure answer out of nested steps."""

    def __init__(self, answer):
        super().__init__(answer.get("kind"))
        self.answer = answer


# ---------------------------------------------------------------- answers

def _trimmed_traceback(exc):
    tb = exc.__traceback__
    while tb is not None and tb.tb_frame.f_code.co_filename.startswith(_BOOTSTRAP_FILE):
        tb = tb.tb_next
    return "".join(traceback.format_exception(type(exc), exc, tb))


def _exc_text(exc):
    if isinstance(exc, SystemExit):
        return f"user code called sys.exit({exc.code!r})"
    try:
        return str(exc)
    except Exception:
        return f"<unprintable {type(exc).__qualname__}>"


def _exc_fields(exc):
    return {"exc_type": type(exc).__qualname__, "message": _exc_text(exc),
            "traceback": _trimmed_traceback(exc)}


def _failure(kind, **members):
    answer = {"ok": False, "kind": kind}
    answer.update(members)
    return answer


def _data_error(exc):
    return _failure("data_error", **_exc_fields(exc))


def _space_left(folder):
    try:
        stat = os.statvfs(folder)
    except OSError:
        return 0
    return stat.f_bavail * stat.f_frsize


def _limit_reached(exc):
    """The answer for a failure that only a limit of the run explains, or None."""
    if isinstance(exc, OSError) and exc.errno == errno.EMFILE:
        return _failure("resource_limit", limit="descriptors", value=os.sysconf("SC_OPEN_MAX"))
    disk = _limits.get("disk")
    if disk is not None and isinstance(exc, OSError) and exc.errno == errno.EFBIG:
        return _failure("resource_limit", limit="disk", value=disk)
    if isinstance(exc, OSError) and exc.errno in (errno.ENOSPC, errno.EDQUOT):
        return _failure("resource_limit", limit="disk_full", value=_space_left(_run_folder))
    threads = _limits.get("threads")
    if threads is not None and type(exc) is RuntimeError and str(exc) == "can't start new thread":
        return _failure("resource_limit", limit="threads", value=threads)
    return None


def _user_exception(phase, exc):
    return _limit_reached(exc) or _failure("user_exception", phase=phase, **_exc_fields(exc))


def _missing(module, exc):
    return _failure("missing_dependency", module=module, message=_exc_text(exc))


# ------------------------------------------------------ interpreter set-up

def _utf8_stdio():
    for stream in (sys.stdout, sys.stderr):
        if stream is not None and hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors=stream.errors)


def _check_pycache_prefix(req):
    wanted = req.get("pycache_prefix")
    if not wanted or sys.pycache_prefix != wanted:
        raise RuntimeError(
            f"the worker's bytecode cache folder is {sys.pycache_prefix!r}, not the one the engine set")


def _set_executable(req):
    exe = req.get("python_executable")
    if not exe:
        return
    sys.executable = exe
    sys._base_executable = exe
    mp = sys.modules.get("multiprocessing")
    if mp is not None:
        mp.set_executable(exe)


def _audit_ctypes():
    # The interpreter raises no event for these raw-memory functions; numpy
    # imports ctypes before user code runs, so without the wrappers a strategy
    # could reach raw memory unseen.
    import ctypes
    audit = sys.audit
    for name in ("memmove", "memset", "cast"):
        if hasattr(ctypes, name):
            setattr(ctypes, name, _audited(audit, name, getattr(ctypes, name)))


def _audited(audit, name, fn):
    event = "ctypes." + name

    def wrapper(*args, **kwargs):
        audit(event)
        return fn(*args, **kwargs)

    wrapper.__name__ = name
    wrapper.__qualname__ = name
    return wrapper


def _warm_physical_cores():
    # Counting cores starts a process; doing it here, under the module's own
    # frames, keeps that start off the strategy's record and fills the cache.
    import importlib.util
    try:
        if importlib.util.find_spec("sklearn") is None:
            return
        import contextlib
        import io
        import warnings
        from joblib.externals.loky.backend import context
        with warnings.catch_warnings(), contextlib.redirect_stderr(io.StringIO()):
            warnings.simplefilter("ignore")
            context.cpu_count(only_physical_cores=True)
    except Exception:
        pass


# ----------------------------------------------------------- import guard

class _SourceLoader(importlib.machinery.SourceFileLoader):
    """Compiles exactly the bytes the code gate served for a project source."""

    def _gate_text(self):
        # The gate serves the reviewed bytes with a byte-order mark in front;
        # decoding them as UTF-8 makes a coding line a mere comment. The mark
        # is cut by hand: looking up the "utf-8-sig" codec would import a
        # module while this one is being loaded.
        with _open_code(self.path) as f:
            data = f.read()
        if data.startswith(b"\xef\xbb\xbf"):
            data = data[3:]
        return data.decode("utf-8")

    def get_source(self, fullname):
        return self._gate_text()

    def get_code(self, fullname):
        return compile(self._gate_text(), self.path, "exec", dont_inherit=True)


class _GateFinder:
    """Hands every project source module to _SourceLoader. Everything else
    passes unchanged and stays subject to the gate's own hooks, so taking this
    finder off sys.meta_path opens nothing."""

    def __init__(self, is_project_source):
        self._is_project_source = is_project_source

    def find_spec(self, fullname, path=None, target=None):
        spec = None
        for finder in list(sys.meta_path):
            if finder is self:
                continue
            find = getattr(finder, "find_spec", None)
            if find is None:
                continue
            spec = find(fullname, path, target)
            if spec is not None:
                break
        if (spec is None or not spec.has_location or not spec.origin
                or type(spec.loader) is not importlib.machinery.SourceFileLoader
                or not self._is_project_source(spec.origin)):
            return spec
        return importlib.util.spec_from_file_location(
            fullname, spec.origin, loader=_SourceLoader(fullname, spec.origin),
            submodule_search_locations=spec.submodule_search_locations)


# ------------------------------------------------------------------ data

def _read_ipc(pa, f):
    import mmap
    import pyarrow.ipc
    mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    buf = pa.py_buffer(mapped)
    try:
        return pyarrow.ipc.open_file(buf).read_all()
    except pa.ArrowInvalid:
        return pyarrow.ipc.open_stream(pa.BufferReader(buf)).read_all()


def _read_table(pa, req, data):
    name = req.get("data_path")
    lower = name.lower() if isinstance(name, str) else ""
    with os.fdopen(data, "rb", closefd=True) as f:
        # The engine's own reading of the file, its time column first: the
        # strategy sees the bars the backtest trades on.
        if req.get("loaded_table"):
            return _read_ipc(pa, f)
        if lower.endswith((".arrow", ".feather", ".ipc", ".arrows")):
            return _read_ipc(pa, f)
        if lower.endswith(".parquet"):
            import pyarrow.parquet
            return pyarrow.parquet.read_table(f)
        if lower.endswith(".csv"):
            import pyarrow.csv
            return pyarrow.csv.read_csv(f)
    raise ValueError(f"unsupported data file type: {name} (use .arrow, .feather, .parquet or .csv)")


def _time_column(pa, table):
    for field in table.schema:
        if pa.types.is_timestamp(field.type) or pa.types.is_date(field.type):
            return field.name
    for field in table.schema:
        if field.name.lower() in _TIME_NAMES:
            return field.name
    return None


def _stored_index_name(table, col):
    """Whether pandas' metadata stores `col` as an index level, and its name."""
    meta = table.schema.pandas_metadata or {}
    if col not in meta.get("index_columns", ()):
        return False, None
    for described in meta.get("columns", ()):
        if described.get("field_name") == col:
            return True, described.get("name")
    return True, col


def _to_pandas(pa, table):
    import pandas as pd
    col = _time_column(pa, table)
    if (col is not None and table.num_columns > 1 and b"pandas" not in (table.schema.metadata or {})
            and len(table.schema.get_all_field_indices(col)) == 1):
        return _indexed_by_time(pd, table, col)
    # With its metadata pandas would make a stored index the frame's index
    # before the time column is looked up; the column becomes the index below.
    stored, index_name = _stored_index_name(table, col) if col is not None else (False, None)
    # On this thread: a pool of threads started for a set's small table costs
    # the run more than it saves.
    frame = table.to_pandas(ignore_metadata=stored, use_threads=False)
    if col is not None:
        if not pd.api.types.is_datetime64_any_dtype(frame[col]):
            frame[col] = pd.to_datetime(frame[col])
        frame = frame.set_index(col)
        if stored:
            frame.index.name = index_name
    return frame


def _indexed_by_time(pd, table, col):
    """The frame set_index(col) gives, made without the frame that holds the
    time column: without pandas metadata each column converts on its own."""
    at = table.schema.get_field_index(col)
    times = table.column(at).to_pandas(use_threads=False)
    if not pd.api.types.is_datetime64_any_dtype(times):
        times = pd.to_datetime(times)
    frame = table.remove_column(at).to_pandas(use_threads=False)
    # A copy: the column's values may be Arrow's own, read-only memory, and
    # set_index gives an index of writable values.
    frame.index = pd.Index(times, name=col, copy=True)
    return frame


def _argument(pa, req, table):
    """The entry's data argument; failures become answers."""
    if req.get("input") == "arrow":
        return table
    try:
        import pandas  # noqa: F401
    except Exception as exc:
        raise _Answer(_missing("pandas", exc))
    try:
        return _to_pandas(pa, table)
    except Exception as exc:
        raise _Answer(_data_error(exc))


# --------------------------------------------------------------- weights

def _to_weights_table(pa, out):
    # A pandas value can only exist once pandas was imported, so a run that
    # never imported it does not pay for the import here.
    pd = sys.modules.get("pandas")
    if pd is not None:
        if isinstance(out, pd.Series):
            out = out.to_frame()
        if isinstance(out, pd.DataFrame):
            out = _frame_to_table(pa, pd, out)
    if isinstance(out, pa.RecordBatch):
        out = pa.Table.from_batches([out])
    if not isinstance(out, pa.Table):
        kind = type(out)
        raise TypeError(
            f"entry must return a pandas DataFrame or a pyarrow Table, got {kind.__module__}.{kind.__qualname__}")
    return _check_weights_table(pa, out)


def _frame_to_table(pa, pd, out):
    if isinstance(out.index, pd.RangeIndex):
        index = None
    else:
        name = out.index.name if out.index.name is not None else "timestamp"
        if name in out.columns:
            raise ValueError(f"index name {name!r} is also a column name")
        index = name
    direct = _plain_frame_to_table(pa, pd, out, index)
    if direct is not None:
        return direct
    frame = out.reset_index(drop=True) if index is None else out.rename_axis(index=index).reset_index()
    frame.columns = [str(c) for c in frame.columns]
    return pa.Table.from_pandas(frame, preserve_index=False, nthreads=1)


def _plain_frame_to_table(pa, pd, out, index):
    """The table from_pandas makes of the reset frame, for a frame of one
    numpy number or bool dtype with flat labels and a time or range index:
    its columns straight from the frame's values, the schema's pandas
    metadata as from_pandas writes it. None for any other frame."""
    import numpy as np
    if (out.attrs or out.shape[1] == 0 or isinstance(out.columns, pd.MultiIndex)
            or (index is not None and not isinstance(out.index, pd.DatetimeIndex))):
        return None
    dtypes = set(out.dtypes)
    dtype = dtypes.pop()
    if dtypes or not isinstance(dtype, np.dtype) or dtype.kind not in "fiub":
        return None
    labels = [str(c) for c in out.columns]
    names = labels if index is None else [str(index)] + labels
    if len(set(names)) != len(names):
        return None  # from_pandas names the repeated labels
    values = out.to_numpy()
    arrays = [pa.array(values[:, j], from_pandas=True) for j in range(values.shape[1])]
    described = [_column_metadata(name, dtype.name, dtype.name, None) for name in labels]
    if index is not None:
        times = pa.array(out.index, from_pandas=True)
        zone = times.type.tz
        arrays.insert(0, times)
        described.insert(0, _column_metadata(names[0], "datetimetz", f"datetime64[{out.index.unit}]",
                                             {"timezone": zone}) if zone
                         else _column_metadata(names[0], "datetime", str(out.index.dtype), None))
    metadata = json.dumps({
        "index_columns": [], "column_indexes": [], "columns": described, "attributes": {},
        "creator": {"library": "pyarrow", "version": pa.__version__}, "pandas_version": pd.__version__})
    schema = pa.schema([pa.field(name, array.type) for name, array in zip(names, arrays)],
                       metadata={b"pandas": metadata.encode("utf8")})
    return pa.Table.from_arrays(arrays, schema=schema)


def _column_metadata(name, pandas_type, numpy_type, extra):
    return {"name": name, "field_name": name, "pandas_type": pandas_type, "numpy_type": numpy_type,
            "metadata": extra}


def _check_weights_table(pa, table):
    if table.num_columns == 0:
        raise ValueError("weights table has no columns")
    seen_time = False
    for field in table.schema:
        t = field.type
        if pa.types.is_timestamp(t) or pa.types.is_date(t):
            if seen_time:
                raise ValueError(f"weights table has more than one time column ({field.name!r})")
            seen_time = True
        elif not (pa.types.is_floating(t) or pa.types.is_integer(t)
                  or pa.types.is_boolean(t) or pa.types.is_null(t)):
            raise ValueError(f"weights column {field.name!r} has type {t}; weights must be numeric")
    return table


def _write_weights(pa, table, out_path):
    import pyarrow.ipc
    tmp = out_path + ".tmp"
    with pa.OSFile(tmp, "wb") as sink:
        with pyarrow.ipc.new_file(sink, table.schema) as writer:
            writer.write_table(table)
    os.replace(tmp, out_path)


# ---------------------------------------------------------- per-bar mode

def _bar_keys(pa, table, col):
    import pyarrow.compute as pc
    arr = table.column(col)
    if arr.null_count:
        raise ValueError("the time column has empty values")
    t = arr.type
    if pa.types.is_timestamp(t) or pa.types.is_date(t):
        tz = t.tz if pa.types.is_timestamp(t) else None
        ns = pc.cast(arr, pa.timestamp("ns", tz=tz))
        return pc.cast(ns, pa.int64()).to_numpy()
    import pandas as pd
    parsed = pd.to_datetime(arr.to_pandas())
    if parsed.dt.tz is not None:
        parsed = parsed.dt.tz_convert("UTC").dt.tz_localize(None)
    return parsed.astype("datetime64[ns]").astype("int64").to_numpy()


def _runs(indices):
    runs = []
    for i in indices:
        i = int(i)
        if runs and runs[-1][0] + runs[-1][1] == i:
            runs[-1][1] += 1
        else:
            runs.append([i, 1])
    return [tuple(r) for r in runs]


def _bar_runs(pa, table, col):
    if col is None:
        return [[(i, 1)] for i in range(table.num_rows)]
    import numpy as np
    keys = _bar_keys(pa, table, col)
    order = np.argsort(keys, kind="stable")
    bars = []
    start = 0
    for end in range(1, len(order) + 1):
        if end == len(order) or keys[order[end]] != keys[order[start]]:
            bars.append(_runs(order[start:end]))
            start = end
    return bars


def _own_bar(pa, table, runs):
    # A slice would share the whole table's buffers and dictionaries, and its
    # metadata could describe other rows: the bar gets fresh arrays only.
    indices = [i for first, count in runs for i in range(first, first + count)]
    rows = table.take(pa.array(indices, type=pa.int64()))
    arrays = []
    for column in rows.columns:
        if pa.types.is_dictionary(column.type):
            arrays.append(pa.array(column.to_pylist(), type=column.type))
        else:
            arrays.append(column.combine_chunks())
    return pa.Table.from_arrays(arrays, names=rows.column_names)


def _weight_row(result):
    if result is None:
        return {}
    if isinstance(result, numbers.Real):
        return {"weight": float(result)}
    items = getattr(result, "items", None)
    if callable(items):
        row = {}
        for key, value in items():
            name = str(key)
            if name in row:
                raise ValueError(f"on_bar returned the weight {name!r} twice")
            row[name] = float("nan") if value is None else float(value)
        return row
    kind = type(result)
    raise TypeError("on_bar must return a dict or pandas Series of weights by symbol, or one number, got "
                    f"{kind.__module__}.{kind.__qualname__}")


def _onbar_weights(pa, table, col, bars, rows):
    names = {}
    for row in rows:
        for name in row:
            names.setdefault(name, None)
    columns, fields = [], []
    if col is not None:
        if col in names:
            raise ValueError(f"on_bar returned a weight named {col!r}, the name of the time column")
        source = table.column(col)
        times = source.take(pa.array([runs[0][0] for runs in bars], type=pa.int64())).combine_chunks()
        if not (pa.types.is_timestamp(times.type) or pa.types.is_date(times.type)):
            import pandas as pd
            times = pa.Array.from_pandas(pd.to_datetime(times.to_pandas()))
        columns.append(times)
        fields.append(col)
    nan = float("nan")
    for name in names:
        columns.append(pa.array([row.get(name, nan) for row in rows], type=pa.float64()))
        fields.append(name)
    return _check_weights_table(pa, pa.Table.from_arrays(columns, names=fields))


def _onbar_loop(pa, req, table, entry_fn, params):
    try:
        col = _time_column(pa, table)
        bars = _bar_runs(pa, table, col)
    except ImportError as exc:
        return _missing("pandas", exc)
    except Exception as exc:
        return _data_error(exc)
    state = {}
    rows = []
    for runs in bars:
        try:
            bar = _argument(pa, req, _own_bar(pa, table, runs))
        except _Answer as answer:
            return answer.answer
        except Exception as exc:
            return _data_error(exc)
        try:
            result = entry_fn(state, bar, **params)
        except BaseException as exc:
            return _user_exception("call", exc)
        try:
            rows.append(_weight_row(result))
        except Exception as exc:
            return _failure("bad_output", message=_exc_text(exc))
    try:
        return _onbar_weights(pa, table, col, bars, rows)
    except Exception as exc:
        return _failure("bad_output", message=_exc_text(exc))


# --------------------------------------------------------------- strategy

def _load_entry(req):
    """The entry function, or a failure answer."""
    entry = req["entry"]
    try:
        code = compile(req.get("source"), req["file"], "exec", dont_inherit=True)
        module = types.ModuleType("user_strategy")
        module.__file__ = req["file"]
        sys.modules["user_strategy"] = module
        exec(code, module.__dict__)
    except BaseException as exc:
        return None, _user_exception("import", exc)
    fn = getattr(module, entry, None)
    if fn is None or not callable(fn):
        available = sorted(
            name for name, value in vars(module).items()
            if callable(value) and not name.startswith("_")
            and getattr(value, "__module__", None) == "user_strategy")
        return None, _failure("entry_not_found", entry=entry, available=available)
    return fn, None


def _call_user(pa, req, table, fn):
    """The checked weights table, or a failure answer."""
    params = req.get("params") or {}
    if req["entry"] == ONBAR_ENTRY:
        return _onbar_loop(pa, req, table, fn, params)
    try:
        argument = _argument(pa, req, table)
    except _Answer as answer:
        return answer.answer
    try:
        out = fn(argument, **params)
    except BaseException as exc:
        return _user_exception("call", exc)
    try:
        return _to_weights_table(pa, out)
    except Exception as exc:
        return _failure("bad_output", message=_exc_text(exc))


def _run(req, data):
    import site
    for folder in req.get("site_dirs") or ():
        site.addsitedir(folder)
    _warm_physical_cores()
    started = time.perf_counter()
    try:
        import pyarrow as pa
    except Exception as exc:
        return _missing("pyarrow", exc)
    try:
        table = _read_table(pa, req, data)
    except Exception as exc:
        return _data_error(exc)
    folder = os.path.dirname(os.path.abspath(req["file"]))
    if folder not in sys.path:
        sys.path.insert(0, folder)
    fn, failed = _load_entry(req)
    if failed is not None:
        return failed
    weights = _call_user(pa, req, table, fn)
    if isinstance(weights, dict):
        return weights
    try:
        _write_weights(pa, weights, req["out_path"])
    except OSError as exc:
        # Descriptors the strategy left open leave none for the weights file.
        reached = _limit_reached(exc)
        if reached is None:
            raise
        return reached
    return {"ok": True, "rows": weights.num_rows, "columns": weights.column_names,
            "input_rows": table.num_rows,
            "python_ms": round((time.perf_counter() - started) * 1000.0, 3)}


def main(request_json, data, is_project_source):
    global _run_folder
    _utf8_stdio()
    req = json.loads(request_json)
    _limits.update(req.get("limits") or {})
    _run_folder = os.path.dirname(req.get("out_path") or ".") or "."
    _check_pycache_prefix(req)
    _set_executable(req)
    _audit_ctypes()
    sys.meta_path.insert(0, _GateFinder(is_project_source))
    importlib.invalidate_caches()
    for key in ("file", "entry", "out_path"):
        if key not in req:
            raise KeyError(key)
    return json.dumps(_run(req, data))
