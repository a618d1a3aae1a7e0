#include "qv-data/loaders/roles.h"

#include <gtest/gtest.h>

namespace qv::loaders {
namespace {

using table::Column;

std::string show(const Roles& roles) {
  std::string out;
  for (const auto& [f, c] : roles) out += (out.empty() ? "" : " ") + f + "=" + c;
  return out;
}

// A table whose every column holds numbers, except those named in `text`.
table::Table numbers_table(const std::vector<std::string>& names, const std::vector<std::string>& text = {}) {
  table::Table t;
  t.names = names;
  for (const auto& n : names) {
    if (std::find(text.begin(), text.end(), n) != text.end())
      t.columns.push_back(Column(Column::Text{{"2024-01-02", "2024-01-03"}}));
    else
      t.columns.push_back(Column(Column::Float{{1.0, 2.0}}));
  }
  return t;
}

TEST(Roles, InferenceFromHeaders) {
  struct Case {
    std::vector<std::string> names;
    std::string roles;
  };
  const Case cases[] = {
      {{"Date", "Open", "High", "Low", "Close", "Adj Close", "Volume"},
       "time=Date open=Open high=High low=Low close=Close adj_close=Adj Close volume=Volume"},
      {{"timestamp", "date", "close"}, "time=timestamp close=close"},
      {{"Trade-Date", "close"}, "close=close"},
      {{" DATE ", "Ticker", "px_last"}, "time= DATE  symbol=Ticker"},
      {{"ADJ-CLOSE", "trade_date"}, "time=trade_date adj_close=ADJ-CLOSE"},
      {{"Adj.  Close", "ts"}, "time=ts adj_close=Adj.  Close"},
  };
  for (const auto& k : cases) {
    auto r = infer(k.names, {}, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(show(*r), k.roles);
  }
}

TEST(Roles, ShortNamesKeptOnlyOnEvidence) {
  struct Case {
    std::vector<std::string> names;
    std::string roles;
  };
  const Case cases[] = {
      {{"date", "price"}, "time=date close=price"},
      {{"date", "C", "V", "AAPL"}, "time=date"},
      {{"date", "o", "h", "l", "c", "AAPL"}, "time=date open=o high=h low=l close=c"},
      {{"date", "open", "high", "c", "XYZ"}, "time=date open=open high=high close=c"},
      {{"date", "open", "h", "c", "XYZ"}, "time=date open=open"},
      {{"date", "c", "volume", "XYZ"}, "time=date volume=volume close=c"},
      {{"date", "v"}, "time=date"},
      {{"date", "ticker", "last"}, "time=date symbol=ticker close=last"},
  };
  for (const auto& k : cases) {
    auto t = numbers_table(k.names, {"date"});
    auto r = infer(k.names, {}, &t);
    ASSERT_TRUE(r);
    EXPECT_EQ(show(*r), k.roles) << k.names[1];
  }
  // Without a table every unclaimed column counts as another number column.
  EXPECT_EQ(show(*infer_columns({"date", "price", "notes"}, {})), "time=date");
  // With one, a text column does not.
  auto t = numbers_table({"date", "price", "notes"}, {"date", "notes"});
  EXPECT_EQ(show(*infer({"date", "price", "notes"}, {}, &t)), "time=date close=price");
}

TEST(Roles, Mapping) {
  auto held = infer({"Date", "Px", "Close"}, {{"close", "Px"}}, nullptr);
  ASSERT_TRUE(held);
  EXPECT_EQ(show(*held), "close=Px time=Date");

  auto unknown = infer({"Close"}, {{"Close", "Close"}}, nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, DataError::Kind::General);
  EXPECT_EQ(unknown.error().message,
            "Unknown field 'Close' in mapping; use one of ['adj_close', 'close', 'high', 'low', 'open', 'symbol', "
            "'time', 'volume']");
  auto absent = infer({"Close"}, {{"close", "Px"}}, nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, DataError::Kind::MissingColumn);
  EXPECT_EQ(absent.error().message, "Mapped column 'Px' for 'close' is not in the file");
}

TEST(Roles, NormAndNumberColumns) {
  EXPECT_EQ(norm("\xE2\x80\x83 Adj-\t Close\xC2\xA0"), "adj close");
  EXPECT_EQ(norm("\xC3\x89TAT"), "\xC3\xA9tat");
  EXPECT_EQ(norm("Trade-Date"), "trade date");

  table::Table t;
  t.names = {"half", "most", "empty", "skip"};
  t.columns = {Column(Column::Text{{"1", "x"}}), Column(Column::Text{{"1", "2", "x"}}),
               Column(Column::Float{{}}), Column(Column::Float{{1.0}})};
  EXPECT_EQ(numeric_columns(t, {"skip"}), (std::vector<std::string>{"most"}));
}

}  // namespace
}  // namespace qv::loaders
