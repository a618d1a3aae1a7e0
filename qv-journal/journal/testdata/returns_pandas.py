"""pandas' side of the returns file round trip.

Usage: returns_pandas.py check DIR   reads the engine's files in DIR with pandas
       returns_pandas.py write DIR   writes files with pandas for the engine
The file names and contents match qv-journal/journal/returns_test.cc.
"""
import json
import sys

import numpy as np
import pandas as pd
import pyarrow.parquet as pq


def check(folder):
    s = pd.read_parquet(f"{folder}/range.parquet")["r"]
    assert isinstance(s.index, pd.RangeIndex), type(s.index)
    assert (s.index.start, s.index.stop, s.index.step) == (10, 25, 5), s.index
    assert s.tolist() == [0.01, -0.02, 0.03] and s.dtype == np.float64

    s = pd.read_parquet(f"{folder}/ints.parquet")["r"]
    assert s.index.dtype == np.int64 and s.index.tolist() == [7, 3, -9], s.index
    assert s.index.name is None

    s = pd.read_parquet(f"{folder}/ny_ms.parquet")["r"]
    assert isinstance(s.index, pd.DatetimeIndex), type(s.index)
    assert str(s.index.tz) == "America/New_York" and s.index.unit == "ms", (s.index.tz, s.index.unit)
    assert s.index.asi8.tolist() == [1700000000000, 1700086400000], s.index.asi8
    assert s.index.name is None

    s = pd.read_parquet(f"{folder}/naive_ns.parquet")["r"]
    assert s.index.tz is None and s.index.unit == "ns"
    assert s.index.asi8.tolist() == [1, 2]

    meta = json.loads(pq.read_schema(f"{folder}/ny_ms.parquet").metadata[b"pandas"])
    assert meta["columns"][1]["pandas_type"] == "datetimetz", meta
    assert meta["columns"][1]["metadata"] == {"timezone": "America/New_York"}, meta
    assert pq.ParquetFile(f"{folder}/ints.parquet").metadata.row_group(0).column(0).compression == "SNAPPY"


def write(folder):
    pd.DataFrame({"r": [0.5, np.nan, -0.25]}).to_parquet(f"{folder}/pandas_range.parquet")
    idx = pd.DatetimeIndex(["2024-01-02", "2024-01-03"], name="date").tz_localize("Europe/London").as_unit("us")
    pd.DataFrame({"r": [0.1, 0.2]}, index=idx).to_parquet(f"{folder}/pandas_dates.parquet")
    pd.DataFrame({"r": np.array([1, 2, 3], dtype=np.int32)}, index=pd.Index([5, 6, 7], dtype=np.int32)).to_parquet(
        f"{folder}/pandas_int32.parquet")
    pd.DataFrame({"r": [1.0, 2.0]}, index=pd.Index([1.5, 2.5])).to_parquet(f"{folder}/pandas_float_index.parquet")
    pd.DataFrame({"r": [1.0]}, index=pd.MultiIndex.from_tuples([(1, 2)])).to_parquet(f"{folder}/pandas_multi.parquet")
    pd.DataFrame({"x": [1.0]}).to_parquet(f"{folder}/pandas_no_r.parquet")


if __name__ == "__main__":
    {"check": check, "write": write}[sys.argv[1]](sys.argv[2])
