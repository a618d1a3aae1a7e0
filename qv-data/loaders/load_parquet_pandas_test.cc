// The Parquet path of the loaders against pandas: files written with the
// runtime's pandas and pyarrow load into the frames pandas reads from them.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "qv-data/loaders/load.h"
#include "qv-data/python_oracle.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::loaders {
namespace {

constexpr const char* kOracle = R"py(
# Writes Parquet price files with pandas and pyarrow and prints, for each,
# the frames pandas reads from it: symbol, column names, values, times.
import json, os, sys
import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq

out_dir = sys.argv[1]
rng = np.random.default_rng(7)


def prices(n):
    close = np.round(100 * np.exp(np.cumsum(rng.normal(0, 0.01, n))), 2)
    return close


def cells(values):
    # Floats as their bit-exact repr; NaN as null.
    return [None if v != v else float(v) for v in values]


def emit(name, layout, frames):
    shown = []
    for symbol, index, columns in frames:
        idx = pd.DatetimeIndex(index).as_unit("ns")
        tz = None if idx.tz is None else str(idx.tz)
        times = (idx.tz_convert("UTC").tz_localize(None) if idx.tz is not None else idx).asi8.tolist()
        shown.append({"symbol": symbol, "tz": tz, "times": times,
                      "columns": [[c, cells(np.asarray(v, dtype=float))] for c, v in columns]})
    print(json.dumps({"file": name, "layout": layout, "frames": shown}))


FIELDS = ["open", "high", "low", "close", "adj_close", "volume"]


def single(name, df, time_col, roles):
    back = pd.read_parquet(os.path.join(out_dir, name))
    times = back[time_col] if time_col in back.columns else back.index
    columns = [(f, back[c]) for f, c in roles]
    if not any(f == "close" for f, _ in roles):
        columns.append(("close", back[dict(roles)["adj_close"]]))
    emit(name, "single", [(os.path.splitext(name)[0], times, columns)])


# Daily bars with a naive millisecond time column and pandas' own headers.
n = 60
days = pd.bdate_range("2024-01-02", periods=n).as_unit("ms")
c = prices(n)
daily = pd.DataFrame({"Date": days, "Open": c * 0.99, "High": c * 1.01, "Low": c * 0.98, "Close": c,
                      "Adj Close": c * 0.97, "Volume": rng.integers(1, 10**6, n)})
daily.loc[7, "Close"] = np.nan
daily.to_parquet(os.path.join(out_dir, "SPY.parquet"), index=False)
single("SPY.parquet", daily, "Date", [("open", "Open"), ("high", "High"), ("low", "Low"), ("close", "Close"),
                                      ("adj_close", "Adj Close"), ("volume", "Volume")])

# Minute bars in New York time (microseconds with a zone), rows out of order,
# the time stamp as the frame's named index.
minutes = pd.date_range("2024-03-08 15:50", periods=30, freq="min", tz="America/New_York").as_unit("us")
m = pd.DataFrame({"close": prices(30), "volume": rng.normal(1000, 10, 30)}, index=minutes[::-1])
m.index.name = "timestamp"
m.to_parquet(os.path.join(out_dir, "ES.pq"))
single("ES.pq", m, "timestamp", [("close", "close"), ("volume", "volume")])

# Only an adjusted close, dates as text, float32 prices.
text = pd.DataFrame({"date": ["2024-01-02", "2024-01-03", "2024-01-04"],
                     "adj_close": np.array([1.1, 2.2, 3.3], dtype=np.float32)})
text.to_parquet(os.path.join(out_dir, "adj.parquet"), index=False)
single("adj.parquet", text, "date", [("adj_close", "adj_close")])

# A long file: dictionary-encoded tickers, UTC nanoseconds, a row without ticker.
rows = 90
t = pd.date_range("2023-06-01", periods=30, freq="D", tz="UTC")
long_ = pd.DataFrame({"datetime": np.repeat(t, 3), "symbol": ["MSFT", "AAPL", "NVDA"] * 30,
                      "close": prices(rows), "volume": rng.integers(1, 1000, rows).astype("int64")})
long_.loc[4, "symbol"] = None
table = pa.Table.from_pandas(long_, preserve_index=False)
table = table.set_column(1, "symbol", pa.compute.dictionary_encode(table.column("symbol")))
pq.write_table(table, os.path.join(out_dir, "universe.parquet"), compression="zstd")
back = pd.read_parquet(os.path.join(out_dir, "universe.parquet"))
frames = []
for s in pd.unique(back["symbol"].dropna()):
    part = back[back["symbol"] == s]
    frames.append((s, part["datetime"], [("close", part["close"]), ("volume", part["volume"])]))
emit("universe.parquet", "long", frames)

# A wide matrix of closes with nulls, an integer column and an all-null column.
wide_days = pd.bdate_range("2022-01-03", periods=40)
wide = pd.DataFrame({"date": wide_days.date, "XLE": prices(40), "XLK": prices(40),
                     "EMPTY": pd.Series([None] * 40, dtype="float64"), "IDX": np.arange(40, dtype="int32")})
wide.loc[0:4, "XLK"] = np.nan
wide.to_parquet(os.path.join(out_dir, "sectors.parquet"), index=False)
back = pd.read_parquet(os.path.join(out_dir, "sectors.parquet"))
times = pd.to_datetime(back["date"])
emit("sectors.parquet", "wide", [(s, times, [("close", back[s])]) for s in ["XLE", "XLK", "IDX"]])
)py";

json::Value shown(const Dataset& d) {
  json::Array frames;
  for (const auto& [symbol, f] : d.frames) {
    json::Array times(f.index.values.begin(), f.index.values.end());
    json::Array columns;
    for (const auto& [name, values] : f.columns) {
      json::Array cells;
      for (double v : values) {
        if (std::isnan(v))
          cells.emplace_back(nullptr);
        else
          cells.emplace_back(v);
      }
      json::Array column;
      column.emplace_back(name);
      column.emplace_back(std::move(cells));
      columns.emplace_back(std::move(column));
    }
    json::Object shown_frame;
    shown_frame.push_back("symbol", symbol);
    if (f.index.tz)
      shown_frame.push_back("tz", f.index.tz->name());
    else
      shown_frame.push_back("tz", nullptr);
    shown_frame.push_back("times", std::move(times));
    shown_frame.push_back("columns", std::move(columns));
    frames.emplace_back(std::move(shown_frame));
  }
  return frames;
}

TEST(LoadParquet, FramesAgreeWithPandas) {
  auto dir = qv::testing::scratch_dir("load-parquet");
  int status = 0;
  std::string out = qv::testing::run_python(dir, kOracle, status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) {
    auto expected = json::read(line);
    ASSERT_TRUE(expected) << line;
    const auto& name = expected->find("file")->as_string();
    seen.push_back(name);
    auto d = load_ohlcv_bytes(qv::testing::read_file(dir / name), name, {}, kRowCap, kColumnCap);
    ASSERT_TRUE(d) << name << ": " << d.error().message;
    EXPECT_EQ(d->meta.layout, expected->find("layout")->as_string()) << name;
    EXPECT_EQ(d->meta.source, name);
    auto got = shown(*d);
    EXPECT_TRUE(got == *expected->find("frames")) << name << "\n" << json::write(got) << "\n" << line;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"SPY.parquet", "ES.pq", "adj.parquet", "universe.parquet",
                                            "sectors.parquet"}));

  // The caps are read from the footer.
  auto bytes = qv::testing::read_file(dir / "universe.parquet");
  auto rows = load_ohlcv_bytes(bytes, "universe.parquet", {}, 89, kColumnCap);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "the file has 90 rows; the limit is 89");
  EXPECT_TRUE(load_ohlcv_bytes(bytes, "universe.parquet", {}, 90, kColumnCap));
  auto columns = load_ohlcv_bytes(bytes, "universe.parquet", {}, kRowCap, 3);
  ASSERT_FALSE(columns);
  EXPECT_EQ(columns.error().message, "the file has 4 columns; the limit is 3");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::loaders
