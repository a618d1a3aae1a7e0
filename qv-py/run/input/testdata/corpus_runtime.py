"""Price files as users write them with the runtime's pandas and pyarrow,
written into the folder given as the argument."""

import pathlib
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq

out = pathlib.Path(sys.argv[1])
days = pd.date_range("2024-01-02", periods=4, freq="D")
prices = {"open": [10.0, 11.5, 12.25, 11.0], "high": [10.75, 12.0, 12.5, 11.5],
          "low": [9.5, 11.0, 11.75, 10.25], "close": [10.5, 12.0, np.nan, 11.25],
          "volume": [100, 250, 0, 75]}


def ohlcv(index):
    return pd.DataFrame(prices, index=index)


def csv(name, text):
    (out / name).write_text(text)


# Parquet files that keep a DatetimeIndex, in each zone form.
ohlcv(days.rename("date")).to_parquet(out / "pandas_index_naive.parquet")
ohlcv(days.tz_localize("UTC").rename("date")).to_parquet(out / "pandas_index_utc.parquet")
ohlcv((days + pd.Timedelta(hours=9, minutes=30)).tz_localize("America/New_York").rename("Date")).to_parquet(
    out / "pandas_index_newyork.parquet")
ohlcv((days + pd.Timedelta(hours=9, minutes=15)).tz_localize("Asia/Kolkata").rename("timestamp")).to_parquet(
    out / "pandas_index_kolkata.parquet")
ohlcv(days).to_parquet(out / "pandas_index_unnamed.parquet")

# A long file on a (date, symbol) MultiIndex, a price matrix, categorical symbols.
pairs = pd.MultiIndex.from_product([days[:3], ["AAA", "BBB"]], names=["date", "symbol"])
pd.DataFrame({"close": [1.0, 2.0, 1.5, np.nan, 1.25, 2.5], "volume": [5, 6, 7, 8, 9, 10]},
             index=pairs).to_parquet(out / "pandas_multiindex_long.parquet")
pd.DataFrame({"AAA": [1.0, 1.5, 1.25, 1.75], "BBB": [20.0, np.nan, 21.0, 22.5]},
             index=days.rename("date")).to_parquet(out / "pandas_wide.parquet")
pd.DataFrame({"date": days.repeat(2), "symbol": pd.Categorical(["AAA", "BBB"] * 4),
              "close": np.arange(8, dtype=float) + 0.5}).to_parquet(out / "pandas_categorical_long.parquet", index=False)

# Integer times.
seconds = days.as_unit("s").asi8
pd.DataFrame({"timestamp": seconds, "close": prices["close"]}).to_csv(out / "epoch_seconds.csv", index=False)
pq.write_table(pa.table({"time": pa.array(seconds * 1000, pa.int64()), "close": prices["close"]}),
               out / "epoch_milliseconds.parquet")
pd.DataFrame({"date": [20240102, 20240103, 20240104, 20240105], "close": prices["close"]}).to_csv(
    out / "yyyymmdd.csv", index=False)

# Day-first dates, and ones that read either way.
csv("dayfirst_slash.csv", "date,close\n13/01/2023,1.5\n14/01/2023,1.75\n16/01/2023,2\n")
csv("dayfirst_dot.csv", "Date,Close\n13.01.2023,1.5\n14.01.2023,1.75\n02.02.2023,2\n")
csv("dayfirst_ambiguous.csv", "date,close\n01/02/2023,1.5\n02/02/2023,1.75\n")

# Times with a fixed offset, written by pandas.
ny = pd.date_range("2024-01-02 09:30", periods=3, freq="h", tz="America/New_York")
pd.DataFrame({"datetime": ny, "close": [1.0, 1.25, 1.5]}).to_csv(out / "offset_newyork.csv", index=False)
kolkata = pd.date_range("2024-01-02 09:15", periods=3, freq="h", tz="Asia/Kolkata")
pd.DataFrame({"datetime": kolkata, "close": [1.0, 1.25, 1.5]}).to_csv(out / "offset_kolkata.csv", index=False)

# A ";"-delimited file.
ohlcv(days.rename("Date")).to_csv(out / "semicolon.csv", sep=";")

# pyarrow: dictionary-encoded symbols on millisecond times.
stamps = pa.array(np.repeat(days.as_unit("ms").asi8[:3], 2), pa.timestamp("ms"))
pq.write_table(pa.table({"timestamp": stamps, "ticker": pa.array(["X", "Y"] * 3).dictionary_encode(),
                         "close": pa.array([3.0, 4.0, 3.5, 4.5, 3.25, 4.25])}), out / "pyarrow_dictionary_long.parquet")

# A long CSV with a row without a symbol, unsorted rows and a text column the loader does not read.
csv("long_with_gaps.csv",
    "date,ticker,close,note\n2024-01-03,AAA,2,b\n2024-01-02,AAA,1,\n2024-01-02,,9,lost\n"
    "2024-01-02,BBB,10,c\n2024-01-03,BBB,11,d\n")
# A time column named as the loader knows it but pandas' name rule does not.
csv("trade_date.csv", "trade_date,close,vwap\n2024-01-02,1,1.1\n2024-01-03,2,2.1\n")
