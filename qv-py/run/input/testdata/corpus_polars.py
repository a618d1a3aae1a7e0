"""Price files written by polars, into the folder given as the argument."""

import datetime as dt
import pathlib
import sys

import polars as pl

out = pathlib.Path(sys.argv[1])
days = [dt.date(2024, 1, 2) + dt.timedelta(days=i) for i in range(3)]

pl.DataFrame({"date": [d for d in days for _ in range(2)],
              "symbol": pl.Series(["AAA", "BBB"] * 3, dtype=pl.Categorical),
              "close": [1.0, 2.0, 1.5, None, 1.25, 2.5]}).write_parquet(out / "polars_categorical_long.parquet")
pl.DataFrame({"timestamp": pl.datetime_range(dt.datetime(2024, 1, 2, 9, 30), dt.datetime(2024, 1, 2, 11, 30), "1h",
                                             time_zone="America/New_York", eager=True),
              "close": [1.0, 1.25, 1.5]}).write_parquet(out / "polars_newyork.parquet")
pl.DataFrame({"datetime": [dt.datetime(2024, 1, 2, 9, 30) + dt.timedelta(hours=i) for i in range(3)],
              "AAA": [1.0, 1.5, 1.25], "BBB": [20.0, 21.0, None]}).write_csv(out / "polars_wide.csv")
