// Findings against the same checks written with the runtime's pandas, over a
// corpus of price files that the script writes: daily and intraday bars,
// zones, one-symbol, long and wide files, CSV and Parquet, with rows out of
// order, repeated rows, gaps, splits, bad ticks and stalled feeds.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "qv-data/loaders/load.h"
#include "qv-data/python_oracle.h"
#include "qv-data/quality/quality.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::quality {
namespace {

// The script takes the output directory as its first argument, writes the price files there and
// prints one JSON object per file with its name, zone, symbols and findings. One seeded generator
// feeds the bars() calls in turn, so runs repeat, but a file added in the middle changes the
// random prices of the files after it. findings() adds its entries in a fixed order, raw rows
// first, then the sorted frame without repeats. The test compares that order and the message texts
// exactly, so a new wording in the checks has to be made here too.
constexpr const char* kOracle = R"py(
# Writes a corpus of price files and, for each, the findings that pandas
# computes for it: one JSON line per file.
import json, os, sys
import numpy as np
import pandas as pd

out_dir = sys.argv[1]
rng = np.random.default_rng(20261216)
DAY = 86_400_000_000_000
PRICES = ["open", "high", "low", "close", "adj_close"]


def bars(index, start=100.0, vol=0.01):
    n = len(index)
    close = np.round(start * np.exp(np.cumsum(rng.normal(0, vol, n))), 2)
    open_ = np.round(close * (1 + rng.normal(0, vol / 3, n)), 2)
    high = np.round(np.maximum(open_, close) * (1 + np.abs(rng.normal(0, vol / 3, n))), 2)
    low = np.round(np.minimum(open_, close) * (1 - np.abs(rng.normal(0, vol / 3, n))), 2)
    volume = rng.integers(1_000, 1_000_000, n).astype(float)
    return pd.DataFrame({"open": open_, "high": high, "low": low, "close": close, "volume": volume}, index=index)


def label(index):
    t = np.unique(index.asi8)
    if len(t) < 2:
        return "unknown"
    s = float(np.median(np.diff(t).astype(float))) / 1e9
    if s >= 2_160_000: return "1mo"
    if s >= 432_000: return "1w"
    if s >= 72_000: return "1d"
    if s >= 3600 and s % 3600 == 0: return "%dh" % (s // 3600)
    if s < 60: return "%ds" % round(s)
    return "%dmin" % round(s / 60)


def findings(symbol, df):
    out = []
    df = df.copy()
    df.index = df.index.as_unit("ns")
    idx = df.index

    def add(code, severity, message, count, examples):
        out.append({"code": code, "severity": severity, "symbol": symbol, "message": message,
                    "count": int(count), "examples": [str(x) for x in list(examples)[:3]]})

    if len(idx) >= 2:
        back = int((idx.asi8[1:] < idx.asi8[:-1]).sum())
        if back:
            add("non_monotonic", "warning",
                f"Rows are not in time order ({back} step(s) go back in time). They are sorted before use.", back, [])
    repeated = pd.unique(idx[idx.duplicated(keep=False)])
    if len(repeated):
        add("duplicate_timestamps", "error",
            f"{len(repeated)} timestamp(s) appear more than once. Only the last row of each is kept.",
            len(repeated), repeated)
    prices = [c for c in PRICES if c in df.columns]
    if prices:
        empty = df[prices].isna().any(axis=1).to_numpy()
        if empty.any():
            add("missing_values", "warning", f"{empty.sum()} bar(s) have an empty price field.", empty.sum(), idx[empty])
        low = (df[prices] <= 0).any(axis=1).to_numpy()
        if low.any():
            add("non_positive_price", "error", f"{low.sum()} bar(s) have a price of zero or below.", low.sum(), idx[low])
    if all(c in df.columns for c in ["open", "high", "low", "close"]):
        o, h, l, c = (df[x].to_numpy() for x in ["open", "high", "low", "close"])
        with np.errstate(invalid="ignore"):
            bad = (h < l) | (h < np.maximum(o, c) - 1e-12) | (l > np.minimum(o, c) + 1e-12)
        if bad.any():
            add("ohlc_inconsistent", "error",
                f"{bad.sum()} bar(s) break OHLC rules (high below low, or open/close outside the high-low range).",
                bad.sum(), idx[bad])

    clean = df[~idx.duplicated(keep="last")].sort_index(kind="stable")
    if "close" in df.columns:
        s = clean["close"]
        s = s[s > 0]
        if len(s) >= 3:
            r = (s / s.shift(1)).iloc[1:]
            rv = r.to_numpy()
            near = np.zeros(len(rv), bool)
            for q in [1 / 2, 1 / 3, 1 / 4, 1 / 5, 1 / 10, 2 / 3, 2, 3, 4, 5, 10, 3 / 2]:
                near |= np.abs(rv / q - 1) < 0.03
            split = near & ((rv > 1.4) | (rv < 0.72))
            if split.any():
                add("split_like_jump", "warning",
                    f"{split.sum()} close-to-close move(s) match a common split ratio. If prices are not "
                    "split-adjusted, returns will be wrong.", split.sum(), r.index[split])
            lr = np.log(rv)
            d = np.abs(lr - np.median(lr))
            scale = np.median(d) * 1.4826
            if scale > 0:
                outlier = (d / scale > 10.0) & ~split
                if outlier.any():
                    add("outlier_return", "warning",
                        f"{outlier.sum()} return(s) are more than {'%g' % 10.0} robust standard deviations from "
                        "normal. Check for bad ticks.", outlier.sum(), r.index[outlier])
            runs = (s.diff() != 0).cumsum().value_counts()
            stale = runs[runs >= 5]
            if len(stale):
                add("stale_prices", "warning",
                    f"{len(stale)} stretch(es) where the close repeats 5+ bars in a row (longest {stale.max()}). "
                    "The feed may have stalled.", len(stale), [])

    n = len(clean)
    if n > 2:
        t = clean.index.asi8
        steps = np.diff(t)
        med = np.median(steps.astype(float))
        wall = clean.index.tz_localize(None) if clean.index.tz is not None else clean.index
        days = wall.normalize()
        freq = label(idx)
        if freq == "1d":
            weekend_share = (wall.day_of_week >= 5).mean()
            expected = pd.date_range(days[0], days[-1], freq="D")
            if weekend_share <= 0.05:
                expected = expected[expected.day_of_week < 5]
            missing = expected.difference(pd.DatetimeIndex(days.unique()))
            if len(missing):
                share = len(missing) / len(expected)
                shown = missing if clean.index.tz is None else missing.tz_localize(clean.index.tz)
                add("missing_bars", "warning" if share > 0.05 else "info",
                    f"{len(missing)} expected trading day(s) have no bar ({'%.1f' % (share * 100)}% of the calendar). "
                    "Some may be market holidays.", len(missing), shown)
        elif freq.endswith(("min", "h", "s")):
            same_day = days[1:] == days[:-1]
            gap = (steps > 1.5 * med) & same_day
            if gap.any():
                count = int((np.rint(steps[gap] / med) - 1).sum())
                add("missing_bars", "warning", f"{count} intraday bar(s) are missing inside trading sessions.", count,
                    clean.index[1:][gap])
        if freq in ("1d", "1w", "1mo"):
            gap = steps > 3.0 * med
            if freq == "1d":
                gap &= steps > 5 * DAY
            if gap.any():
                longest = pd.Timedelta(int(steps[gap].max()))
                add("calendar_gap", "warning", f"{gap.sum()} long gap(s) in the data (longest {longest}).", gap.sum(),
                    clean.index[1:][gap])
    return out


def emit(name, frames, tz=None, warnings=()):
    found = [{"code": "ambiguous_layout", "severity": "warning", "symbol": "*", "message": w, "count": 0,
              "examples": []} for w in warnings]
    for symbol, df in frames:
        found += findings(symbol, df)
    print(json.dumps({"file": name, "tz": tz, "symbols": [s for s, _ in frames], "findings": found}))


def write_csv(name, df, index_text=None):
    df = df.copy()
    if index_text is not None:
        df.index = index_text
    df.index.name = "date"
    df.to_csv(os.path.join(out_dir, name))


# A year of US trading days with the exchange holidays left out.
days = pd.bdate_range("2023-01-02", "2023-12-29")
holidays = pd.to_datetime(["2023-01-16", "2023-02-20", "2023-04-07", "2023-05-29", "2023-06-19", "2023-07-04",
                           "2023-09-04", "2023-11-23", "2023-12-25"])
spy = bars(days.difference(holidays))
write_csv("SPY.csv", spy)
emit("SPY.csv", [("SPY", spy)])

# Every fault in one file: rows out of order, repeated rows, empty and zero
# prices, broken bars, an unadjusted 2-for-1 split, a bad tick, a stalled feed
# and a long gap.
aapl = bars(pd.bdate_range("2022-01-03", periods=300), start=150)
aapl.iloc[150:, :4] = np.round(aapl.iloc[150:, :4] / 2, 2)
aapl.iloc[60, [0, 1, 2, 3]] = [aapl.iloc[60, 0], aapl.iloc[60, 1], aapl.iloc[60, 2], 400.0]
aapl.iloc[60, 1] = 400.5
aapl.iloc[200:207, 3] = aapl.iloc[199, 3]
aapl.iloc[200:207, 0] = aapl.iloc[199, 3]
aapl.iloc[200:207, 1] = aapl.iloc[199, 3]
aapl.iloc[200:207, 2] = aapl.iloc[199, 3]
aapl.iloc[20, 3] = np.nan
aapl.iloc[30, 0] = 0.0
aapl.iloc[40, 1] = aapl.iloc[40, 2] - 1
aapl.iloc[41, 0] = aapl.iloc[41, 1] + 0.5
aapl = aapl.drop(aapl.index[250:257])
order = list(range(len(aapl)))
order[100:110] = order[100:110][::-1]
aapl = pd.concat([aapl.iloc[order], aapl.iloc[[5, 6, 120]]])
write_csv("AAPL.csv", aapl)
emit("AAPL.csv", [("AAPL", aapl)])

# A long file of three tickers, rows by date then ticker, India time.
ist = pd.bdate_range("2024-01-01", periods=120, tz="+05:30") + pd.Timedelta(hours=15, minutes=30)
tickers = {"INFY": bars(ist, 1500), "TCS": bars(ist.delete([10, 11, 40]), 3500), "HDFC": bars(ist, 1600)}
tickers["TCS"].iloc[70:76, 3] = tickers["TCS"].iloc[69, 3]
rows = []
for symbol, df in tickers.items():
    part = df.copy()
    part.insert(0, "ticker", symbol)
    rows.append(part)
hdfc = rows[2]
long_ = pd.concat([pd.concat(rows).sort_index(kind="stable"), hdfc.iloc[[3, 3, 90]]])
frames = [(s, long_[long_["ticker"] == s].drop(columns="ticker")) for s in pd.unique(long_["ticker"])]
long_.index = long_.index.strftime("%Y-%m-%d %H:%M:%S%z").str.replace(r"(\d\d)(\d\d)$", r"\1:\2", regex=True)
long_.index.name = "date"
long_.to_csv(os.path.join(out_dir, "nse_long.csv"))
emit("nse_long.csv", frames)

# A wide close matrix with a late listing, a stalled column and rows out of order.
wide_days = pd.bdate_range("2021-06-01", periods=200)
wide = pd.DataFrame({s: bars(wide_days, p)["close"] for s, p in [("XOM", 60), ("CVX", 110), ("BP", 30), ("SHEL", 50)]})
wide.iloc[:25, 2] = np.nan
wide.iloc[50:58, 1] = wide.iloc[49, 1]
wide = wide.iloc[list(range(100)) + list(range(120, 200)) + list(range(100, 120))]
write_csv("energy.csv", wide)
emit("energy.csv", [(s, wide[[s]].rename(columns={s: "close"})) for s in wide.columns])

# Five-minute bars of New York sessions written in UTC, over the change to
# summer time, with bars missing inside sessions; loaded in New York time.
sessions = []
for d in pd.bdate_range("2024-03-04", "2024-03-15"):
    sessions.append(pd.date_range(d + pd.Timedelta(hours=9, minutes=30), d + pd.Timedelta(hours=15, minutes=55),
                                  freq="5min", tz="America/New_York"))
five = sessions[0]
for s in sessions[1:]:
    five = five.append(s)
five = five.delete([10, 11, 12, 200, 500, 501])
nyse = bars(five, 180, 0.001)
nyse.iloc[300:306, 3] = nyse.iloc[299, 3]
write_csv("ES_5min.csv", nyse, five.tz_convert("UTC").strftime("%Y-%m-%dT%H:%M:%SZ"))
emit("ES_5min.csv", [("ES_5min", nyse)], tz="America/New_York")

# Hourly bars around the clock in UTC, some hours missing.
hours = pd.date_range("2024-02-01", periods=24 * 20, freq="h", tz="UTC").delete([5, 6, 100, 101, 102, 300])
btc = bars(hours, 42000, 0.004)
write_csv("BTC_1h.csv", btc, hours.strftime("%Y-%m-%d %H:%M:%S+00:00"))
emit("BTC_1h.csv", [("BTC_1h", btc)])

# Daily bars every day of the week (weekends are expected), a few days missing.
every = pd.date_range("2023-01-01", periods=365, freq="D").delete([30, 31, 32, 100, 200, 201, 202, 203, 204, 205, 206, 207])
eth = bars(every, 1500, 0.03)
write_csv("ETH.csv", eth)
emit("ETH.csv", [("ETH", eth)])

# Weekly and monthly closes with holes.
weeks = pd.date_range("2015-01-02", periods=260, freq="W-FRI").delete(list(range(100, 110)))
weekly = bars(weeks, 50, 0.02)[["close"]]
write_csv("weekly.csv", weekly)
emit("weekly.csv", [("weekly", weekly)])
months = pd.date_range("2000-01-31", periods=240, freq="ME").delete([50, 51, 52, 53, 180, 181, 182])
monthly = bars(months, 20, 0.05)[["close", "volume"]]
write_csv("monthly.csv", monthly)
emit("monthly.csv", [("monthly", monthly)])

# One symbol with an extra number column: the loader's warning comes first.
vw = bars(pd.bdate_range("2024-01-01", periods=40).delete([10, 11, 25]))
vw["vwap"] = np.round((vw["high"] + vw["low"]) / 2, 3)
write_csv("QQQ.csv", vw)
emit("QQQ.csv", [("QQQ", vw.drop(columns="vwap"))],
     warnings=["Read as one symbol, but 1 other number column(s) were ignored (vwap). If this is a price matrix, "
               "load it with layout='wide'."])

# Parquet: London wall-clock times stored with their zone, a repeated day.
london = pd.bdate_range("2024-02-01", periods=80, tz="Europe/London") + pd.Timedelta(hours=16, minutes=30)
vod = bars(london, 70)
vod = pd.concat([vod, vod.iloc[[10]]])
vod.index.name = "date"
vod.reset_index().to_parquet(os.path.join(out_dir, "VOD.parquet"), index=False)
emit("VOD.parquet", [("VOD", vod)])
)py";

// Runs the script once, then goes through its output: each line names a file, which is loaded from
// its bytes, checked with the default limits and compared with what pandas found. The script works
// on its frames in memory while the C++ side starts from the written files, so a difference can
// come from the loader as well as from a check. After the loop, the file count and the set of
// finding kinds show that the corpus was covered.
TEST(QualityPandas, CorpusAgreesWithPandas) {
  // The script writes the corpus here and the loop reads it back, so the directory has to stay
  // until the last file is compared.
  auto dir = qv::testing::scratch_dir("quality");
  int status = 0;
  std::string out = qv::testing::run_python(dir, kOracle, status);
  // A failed script may leave its output cut short or without any JSON, so nothing after this
  // point would mean much. The output is shown as the failure message.
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line;
  // Counts the files that were compared, so that output with too few lines can't pass.
  int files = 0;
  // Collects the kinds of finding over all files; no single file has to show them all.
  std::set<std::string> codes;
  while (std::getline(lines, line)) {
    // Each line has to be a complete JSON object. Anything else printed by the script, such as a
    // debugging print, ends the test at the assertion below.
    auto expected = json::read(line);
    ASSERT_TRUE(expected) << line;
    // emit() writes the file, symbols and findings keys for every file, which is why the results
    // of find are used without a null check here and below.
    const auto& name = expected->find("file")->as_string();
    loaders::LoadOptions options;
    // The zone is null for every file but ES_5min.csv, and the option then keeps its default. That
    // file is written in UTC while its expected examples are New York times, so without the zone
    // the stamps would differ. nse_long.csv carries its +05:30 offset in the text and VOD.parquet
    // stores its zone, so both must come out right without the option.
    if (const auto* tz = expected->find("tz"); tz && tz->is_string()) options.tz = tz->as_string();
    auto bytes = qv::testing::read_file(dir / name);
    // Apart from the zone, the loader is told nothing: whether the file is long, wide or one
    // symbol has to follow from the bytes and the name. The name matters for the result as well,
    // because a file such as SPY.csv has no ticker column and yet the symbol SPY is expected.
    auto dataset = loaders::load_ohlcv_bytes(bytes, name, options, loaders::kRowCap, loaders::kColumnCap);
    ASSERT_TRUE(dataset) << name << ": " << dataset.error().message;
    // The script has its thresholds written in as numbers, among them 10 robust deviations for an
    // outlier, 5 equal closes for a stalled feed and 3 median steps for a long gap. The default
    // limits must lead to the same findings, so a changed default needs the same change in the
    // script. Loader warnings belong to the result too: for QQQ.csv the list has to begin with
    // ambiguous_layout for the symbol "*".
    auto checked = check_quality(*dataset, Limits{});
    json::Array got;
    // Findings are compared in their serialized form, so this also tests the field names and the
    // text of the example stamps. In AAPL.csv, rows 100 to 109 are reversed, which gives 9 steps
    // back in time, and the repeated row 5 appended at the end gives a tenth. The non_monotonic
    // count must therefore be 10, which holds only if the loader keeps the rows in file order.
    for (const auto& f : checked.findings) got.push_back(f.serialize());
    // Symbols are compared as a list, so their order counts: first appearance for a long file
    // (INFY, TCS, HDFC) and column order for a wide one (XOM, CVX, BP, SHEL), not the alphabet.
    json::Array symbols(checked.symbols.begin(), checked.symbols.end());
    EXPECT_EQ(json::Value(symbols), *expected->find("symbols")) << name;
    // For ES_5min.csv the script removes bars 10 to 12, 200, and 500 to 501, all inside sessions
    // of 78 bars. The step over the first hole is 20 minutes against a median of 5, so it stands
    // for 20 / 5 - 1 = 3 bars; the others add 1 and 2. The finding thus counts 6 missing bars but
    // has 3 examples, each the first bar after a hole.
    const auto& want = expected->find("findings")->as_array();
    // The kinds are taken from the pandas side, so they tell what the corpus holds even when the
    // C++ result is different.
    for (const auto& f : want) {
      auto key = f.find("code")->as_string() + "/" + f.find("severity")->as_string();
      // Two separate rules produce missing_bars, one for the daily calendar and one for steps
      // inside a session, and only the message tells them apart. The daily rule also picks its
      // severity by share: SPY.csv lacks 9 of 260 weekdays, about 3.5%, and gives info, while
      // QQQ.csv lacks 3 of 40, or 7.5%, and gives a warning because that is over 5%.
      if (key.starts_with("missing_bars/"))
        key += f.find("message")->as_string().find("intraday") != std::string::npos ? " intraday" : " daily";
      codes.insert(key);
    }
    // The whole list has to match: order, severity, message, count and examples. A mismatch prints
    // both lists as JSON and the loop goes on, so one run shows every file that differs.
    EXPECT_TRUE(json::Value(got) == json::Value(want))
        << name << "\n" << json::write(json::Value(got)) << "\n" << json::write(json::Value(want));
    // Reached only by files that parsed and loaded, since a failed assertion above leaves the
    // test.
    ++files;
  }
  // The script calls emit() 11 times. A lost file fails here, while added files pass without a
  // change to this number.
  EXPECT_GE(files, 11) << out;
  // The corpus shows every finding in every severity it can have.
  EXPECT_EQ(codes, (std::set<std::string>{"ambiguous_layout/warning", "non_monotonic/warning",
                                          "duplicate_timestamps/error", "missing_values/warning",
                                          "non_positive_price/error", "ohlc_inconsistent/error",
                                          "split_like_jump/warning", "outlier_return/warning", "stale_prices/warning",
                                          "missing_bars/warning intraday", "missing_bars/warning daily", "missing_bars/info daily", "calendar_gap/warning"}));
  // A failed ASSERT returns before this line and leaves the corpus on disk, whereas failed EXPECT
  // checks still come here and remove it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::quality
