/*
 * Checks the record cutter on short texts, comparing the rows, the quoted flag and the exact
 * failure messages under different switches. rows_of copies the field views into strings so that a
 * whole result can be compared with a literal table. The texts are far below the size at which
 * read_records splits its work, so these cases run through the quote-aware loop in one stretch.
 */
#include "qv-data/table/csv_records.h"

#include <gtest/gtest.h>

namespace qv::table {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads the views, so the chunk behind `r` must still be alive when this is called.
Rows rows_of(const Records& r) {
  Rows out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    auto rec = r.record(i);
    out.emplace_back(rec.begin(), rec.end());
  }
  return out;
}

constexpr RecordSwitches kOff{};
constexpr RecordSwitches kOpenCheck{.open_quote_check = true};
constexpr RecordSwitches kStrict{.strict_quotes = true};
constexpr RecordSwitches kKeep{.keep_bom = true};

TEST(CsvRecords, Tokenizing) {
  struct Case {
    const char* text;
    RecordSwitches sw;
    Rows rows;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Runs of LF, CR and CR LF between records add no rows, while "d," ends in an empty field. A
  // quote opens a field only at its start, so x"y passes even with strict quotes. In "a""" the
  // middle pair stands for one quote and the last one closes the field. With the checks off, an
  // open quote simply runs to the end.
  const Case cases[] = {
      {"a,\"b\"\"c\",d", kOff, {{"a", "b\"c", "d"}}},
      {"\"ab\"c,d", kOff, {{"abc", "d"}}},
      {"a,\"b", kOff, {{"a", "b"}}},
      {"a,\"b\"", kStrict, {{"a", "b"}}},
      {"x\"y,z", kStrict, {{"x\"y", "z"}}},
      {"a,b\n\n\r\n\rc\r\nd,\n", kOff, {{"a", "b"}, {"c"}, {"d", ""}}},
      {"\"multi\nline\",2\n", kStrict, {{"multi\nline", "2"}}},
      {"\"a\"\"\"", kStrict, {{"a\""}}},
      {"1,2,3\n4", kOff, {{"1", "2", "3"}, {"4"}}},
      {" a , b ", kOff, {{" a ", " b "}}},
  };
  for (const auto& c : cases) {
    auto r = read_records(c.text, ',', c.sw, "f.csv");
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(rows_of(*r), c.rows) << c.text;
  }
}

TEST(CsvRecords, QuotedMark) {
  auto r = read_records("a,b\nx\"y,1\n\"q\",2\n", ',', kOff, "f.csv");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->quoted(0));
  // The flag is set by a quote in the middle of a field too, although that field's text is
  // unchanged.
  EXPECT_TRUE(r->quoted(1));
  EXPECT_TRUE(r->quoted(2));
}

TEST(CsvRecords, QuoteFailures) {
  struct Case {
    const char* text;
    RecordSwitches sw;
    const char* message;
  };
  const Case cases[] = {
      {"\"ab\"c,d", kStrict, "Error tokenizing data in f.csv: ',' expected after '\"'"},
      {"a,\"b", kOpenCheck,
       "Error tokenizing data in f.csv: EOF inside string (a quote is still open at the end of the file)"},
      {"a,\"b", kStrict,
       "Error tokenizing data in f.csv: unexpected end of data (a quote is still open at the end of the file)"},
      // Both flaws in one record: the open quote is reported.
      {"\"a\"b,\"c", kStrict,
       "Error tokenizing data in f.csv: unexpected end of data (a quote is still open at the end of the file)"},
      {"ok,1\n\"a\"b;2", kStrict, "Error tokenizing data in f.csv: ',' expected after '\"'"},
  };
  for (const auto& c : cases) {
    auto r = read_records(c.text, ',', c.sw, "f.csv");
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, DataError::Kind::Parse);
    EXPECT_EQ(r.error().message, c.message);
  }
  // The message names the delimiter in use, not a fixed comma.
  auto semi = read_records("\"a\"b;c", ';', kStrict, "p");
  ASSERT_FALSE(semi.has_value());
  EXPECT_EQ(semi.error().message, "Error tokenizing data in p: ';' expected after '\"'");
}

TEST(CsvRecords, ByteOrderMark) {
  // Records view their chunk, so every chunk outlives its records here.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string mark_line = bom + "\nx,y", mark_front = bom + "a,b", mark_quoted = bom + "\"a\",b";
  auto kept_line = read_records(mark_line, ',', kKeep, "f");
  ASSERT_TRUE(kept_line.has_value());
  // The mark's own line survives as a record only with keep_bom; with the switches off, the same
  // text gives just x and y.
  EXPECT_EQ(rows_of(*kept_line), (Rows{{bom}, {"x", "y"}}));
  EXPECT_FALSE(kept_line->quoted(0));
  EXPECT_EQ(rows_of(*read_records(mark_front, ',', kKeep, "f")), (Rows{{bom + "a", "b"}}));
  // The quotes are removed as usual and the mark is put in front of the bare text.
  EXPECT_EQ(rows_of(*read_records(mark_quoted, ',', kKeep, "f")), (Rows{{bom + "a", "b"}}));
  EXPECT_EQ(rows_of(*read_records(bom, ',', kKeep, "f")), (Rows{{bom}}));
  EXPECT_EQ(rows_of(*read_records(mark_line, ',', kOff, "f")), (Rows{{"x", "y"}}));
  EXPECT_EQ(rows_of(*read_records(mark_front, ',', kOff, "f")), (Rows{{"a", "b"}}));
}

}  // namespace
}  // namespace qv::table
