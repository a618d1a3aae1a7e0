#include "qv-data/loaders/load.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::loaders {
namespace {

DataResult<Dataset> load(std::string_view csv, std::string_view path = "SPY.csv", LoadOptions options = {}) {
  return load_ohlcv_bytes(csv, path, options, kRowCap, kColumnCap);
}

std::string names(const frame::Frame& f) {
  std::string out;
  for (const auto& [n, v] : f.columns) out += (out.empty() ? "" : ",") + n;
  return out;
}

TEST(Loaders, ReaderByExtension) {
  EXPECT_EQ(extension("a/prices.CSV"), "csv");
  EXPECT_EQ(extension("prices"), std::nullopt);
  EXPECT_EQ(extension(".csv"), std::nullopt);
  EXPECT_EQ(extension("dir/.."), std::nullopt);
  EXPECT_EQ(stem("x/SPY.daily.csv"), "SPY.daily");
  EXPECT_EQ(stem(".csv"), ".csv");

  const std::string csv = "date,close\n2024-01-02,1\n";
  EXPECT_TRUE(load(csv, "prices.CSV"));
  EXPECT_TRUE(load("date\tclose\n2024-01-02\t1\n", "prices.tsv"));
  const std::pair<std::string, std::string> refused[] = {
      {"prices.xlsx", "Unsupported file type '.xlsx'; use CSV or Parquet"},
      {"prices", "Unsupported file type ''; use CSV or Parquet"},
      {".csv", "Unsupported file type ''; use CSV or Parquet"},
  };
  for (const auto& [path, message] : refused) EXPECT_EQ(load(csv, path).error().message, message);

  auto capped = read_table_bytes("date,close\n2024-01-02,1\n2024-01-03,2\n2024-01-04,3\n", "p.csv", {}, 2, 10);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message, "the file has 3 rows; the limit is 2");
  EXPECT_TRUE(read_table_bytes("date,close\n2024-01-02,1\n2024-01-03,2\n", "p.csv", {}, 2, 10));
}

TEST(Loaders, SingleLayout) {
  auto d = load("Date,Open,High,Low,Close,Volume\n2024-01-03,1,2,0.5,1.5,100\n2024-01-02,1,2,0.5,1.25,90\n");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->meta.layout, "single");
  EXPECT_EQ(d->meta.source, "SPY.csv");
  ASSERT_EQ(d->frames.size(), 1u);
  EXPECT_EQ(d->frames[0].first, "SPY");
  EXPECT_EQ(names(d->frames[0].second), "open,high,low,close,volume");
  EXPECT_EQ(d->frames[0].second.index.values.size(), 2u);  // rows as they stand, unsorted
  EXPECT_TRUE(d->meta.warnings.empty());

  auto table = read_table_bytes("date,close\n2024-01-02,1\n", "x.csv", {}, kRowCap, kColumnCap);
  EXPECT_EQ(load_table(*table, {}, "x.csv")->frames[0].first, "ASSET");

  auto vwap = load("Date,Open,High,Low,Close,Volume,vwap\n2024-01-02,1,2,0.5,1.5,100,1.4\n");
  ASSERT_TRUE(vwap);
  EXPECT_EQ(vwap->meta.warnings,
            (std::vector<std::string>{"Read as one symbol, but 1 other number column(s) were ignored (vwap). If this "
                                      "is a price matrix, load it with layout='wide'."}));

  auto adj = load("date,adj close\n2024-01-02,3\n");
  ASSERT_TRUE(adj);
  EXPECT_EQ(names(adj->frames[0].second), "adj_close,close");
  EXPECT_EQ(adj->frames[0].second.columns[1].second, (std::vector<double>{3}));
}

TEST(Loaders, LongAndWideLayouts) {
  auto long_ = load("date,ticker,close\n2024-01-02,MSFT,1\n2024-01-02,AAPL,2\n2024-01-03,,9\n2024-01-03,MSFT,3\n");
  ASSERT_TRUE(long_) << long_.error().message;
  EXPECT_EQ(long_->meta.layout, "long");
  EXPECT_EQ(long_->symbols(), (std::vector<std::string>{"MSFT", "AAPL"}));
  EXPECT_EQ(long_->frames[0].second.columns[0].second, (std::vector<double>{1, 3}));

  // The date order is settled over the whole column, not per symbol.
  auto order = load("date,ticker,close\n13/01/2024,A,1\n01/02/2024,B,2\n");
  ASSERT_TRUE(order) << order.error().message;
  EXPECT_EQ(order->frames[1].second.index.values[0], 19754 * 86'400'000'000'000);  // 1 Feb 2024

  auto wide = load("date,AAPL,MSFT,EMPTY\n2024-01-02,1,2,\n2024-01-03,3,4,\n");
  ASSERT_TRUE(wide) << wide.error().message;
  EXPECT_EQ(wide->meta.layout, "wide");
  EXPECT_EQ(wide->symbols(), (std::vector<std::string>{"AAPL", "MSFT"}));
  EXPECT_EQ(names(wide->frames[1].second), "close");
  EXPECT_EQ(wide->frames[1].second.columns[0].second, (std::vector<double>{2, 4}));
}

// A header repeated in a wide table (Parquet allows it) keeps its first place
// and its last values; the others keep their order.
TEST(Loaders, WideRepeatedHeader) {
  table::Table t;
  t.names = {"date", "A", "B", "A", "C"};
  auto prices = [](double v) { return table::Column(table::Column::Float{{v, v}}); };
  t.columns = {table::Column(table::Column::Text{}), prices(1), prices(2), prices(3), prices(4)};
  auto& dates = std::get<table::Column::Text>(t.columns[0].data()).values;
  dates.push_back(std::string_view("2024-01-02"));
  dates.push_back(std::string_view("2024-01-03"));
  LoadOptions options;
  options.layout = "wide";
  auto wide = load_table(t, options, "w.parquet");
  ASSERT_TRUE(wide) << wide.error().message;
  EXPECT_EQ(wide->symbols(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(wide->frames[0].second.columns[0].second, (std::vector<double>{3, 3}));
  EXPECT_EQ(wide->frames[2].second.columns[0].second, (std::vector<double>{4, 4}));
}

// A header alone loads in every layout, so the data check can call it empty;
// a wide header gives each column as a symbol without bars.
TEST(Loaders, AHeaderAloneLoadsInEveryLayout) {
  struct Case {
    std::string csv;
    std::string layout;
    std::vector<std::string> symbols;
  } cases[] = {
      {"date,AAA,BBB\n", "wide", {"AAA", "BBB"}},
      {"date,close\n", "single", {"f"}},
      {"date,ticker,close\n", "long", {}},
  };
  for (const auto& c : cases) {
    auto d = load(c.csv, "f.csv", {});
    ASSERT_TRUE(d) << c.csv << d.error().message;
    EXPECT_EQ(d->meta.layout, c.layout) << c.csv;
    EXPECT_EQ(d->symbols(), c.symbols) << c.csv;
    for (const auto& [symbol, frame] : d->frames) EXPECT_TRUE(frame.index.values.empty()) << symbol;
  }
}

TEST(Loaders, Refusals) {
  auto with = [](std::string layout) {
    LoadOptions o;
    o.layout = std::move(layout);
    return o;
  };
  struct Case {
    std::string csv;
    LoadOptions options;
    std::string message;
  };
  const Case cases[] = {
      {"date,name\n2024-01-02,x\n", {}, "Wide layout found no numeric price columns"},
      {"date,AAPL\n2024-01-02,1\n", with("single"), "Could not find a close column; pass mapping={'close': ...}"},
      {"date,close\n2024-01-02,1\n", with("Long"), "Unknown layout 'Long'; use auto, single, long or wide"},
      {"date,close\n2024-01-02,1\n", with("long"), "Long layout needs a symbol column; pass mapping={'symbol': ...}"},
      {"when,AAPL\n2024-01-02,1\n", {}, "Wide layout needs a time column; pass mapping={'time': ...}"},
      {"when,close\n2024-01-02,1\n", {},
       "Could not find a time column (date/datetime/timestamp); pass mapping={'time': ...}"},
      {"date,close\n2024-01-02,1\n", LoadOptions{{{"close", "Px"}}, "auto", {}, {}, {}},
       "Mapped column 'Px' for 'close' is not in the file"},
      {"date,ticker,close\n2024-01-02,A,1\nbad,B,2\n", {},
       "Unknown datetime string format, unable to parse: bad. Quorvel reads ISO dates (2024-01-02, 2024-01-02 "
       "15:30:00, 2024-01-02T15:30:00Z), month names (02-Jan-2024, Jan 2, 2024) and slash dates (01/02/2024); "
       "convert the column to ISO if it is in another form."},
  };
  for (const auto& k : cases) {
    auto d = load(k.csv, "f.csv", k.options);
    ASSERT_FALSE(d) << k.message;
    EXPECT_EQ(d.error().message, k.message);
  }
}

}  // namespace
}  // namespace qv::loaders
