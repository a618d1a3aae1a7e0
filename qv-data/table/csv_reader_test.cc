/*
 * Feeds byte strings held in memory through the whole reader and checks either the typed table or
 * the kind and exact message of the failure. Tests go through the read helper, or call
 * read_csv_bytes directly when they need a symbol callback that can fail. Small case tables cover
 * refusals, delimiter guessing and typing; two generated texts of several megabytes cover reading
 * in blocks and the piecewise UTF-8 check. Messages are compared whole, so rewording one means
 * changing it here too.
 */
#include "qv-data/table/csv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qv::table {
namespace {

// The callback ignores the names it gets and returns `symbol`, so nullopt means no symbol column.
// The path stays data/p.csv in tab mode too, and messages repeat it.
DataResult<Table> read(std::string_view bytes, bool tab = false, std::optional<std::string> symbol = std::nullopt) {
  return read_csv_bytes(bytes, "data/p.csv", tab,
                        [&](const std::vector<std::string>&) -> DataResult<std::optional<std::string>> {
                          return symbol;
                        },
                        SIZE_MAX);
}

TEST(CsvReader, RefusedFiles) {
  struct Case {
    std::string bytes;
    bool tab;
    DataError::Kind kind;
    const char* message;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Strings holding NUL are built with an explicit length, since a bare literal would stop at the
  // first one. The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer mark
  // has to win. The two invalid UTF-16 cases hold a lone low surrogate, DC00, and a high
  // surrogate, D800, followed by a plain letter.
  const Case cases[] = {
      {"", false, DataError::Kind::General, "No columns to parse from file"},
      {bom, false, DataError::Kind::General, "No columns to parse from file"},
      {"\n\n", true, DataError::Kind::General, "No columns to parse from file"},
      {std::string("\xFF\xFE\x00\x00x", 5), false, DataError::Kind::General,
       "data/p.csv is UTF-32; UTF-32 is not supported; save it as CSV UTF-8."},
      {std::string("\x00\x00\xFE\xFF", 4), false, DataError::Kind::General,
       "data/p.csv is UTF-32; UTF-32 is not supported; save it as CSV UTF-8."},
      {std::string("\xFF\xFE" "a\0,", 5), false, DataError::Kind::General,
       "data/p.csv is not valid UTF-16 (odd byte count)"},
      {std::string("\xFF\xFE" "\x00\xDC", 4), false, DataError::Kind::General,
       "data/p.csv is not valid UTF-16; save it as CSV UTF-8"},
      {std::string("\xFE\xFF" "\xD8\x00\x00" "a", 6), false, DataError::Kind::General,
       "data/p.csv is not valid UTF-16; save it as CSV UTF-8"},
      {std::string("a\0b\n", 4), false, DataError::Kind::General,
       "data/p.csv has NUL bytes; it looks like UTF-16 without a byte-order mark. Save it as CSV UTF-8."},
      {"a,b\n1,2\n\x93x\x94,3\n", false, DataError::Kind::General,
       "data/p.csv is not UTF-8 (line 3; looks like Windows-1252 / Excel ANSI); save it as CSV UTF-8."},
      {"a\n\xED\xA0\x80\n", false, DataError::Kind::General,
       "data/p.csv is not UTF-8 (line 2; looks like Windows-1252 / Excel ANSI); save it as CSV UTF-8."},
      {"\na,b\n", false, DataError::Kind::Parse, "Could not determine delimiter: the first line of data/p.csv is blank"},
      {" \xC2\xA0\na,b\n", false, DataError::Kind::Parse,
       "Could not determine delimiter: the first line of data/p.csv is blank"},
      {"\"  \"\na,b\n", false, DataError::Kind::Parse,
       "Could not determine delimiter: the first line of data/p.csv is blank"},
      {"a,b\n1,2\n3,4,5\n", false, DataError::Kind::Parse, "Error tokenizing data. Expected 2 fields in line 3, saw 3"},
      {"a\tb\n\n1\t2\t3\n", true, DataError::Kind::Parse, "Error tokenizing data. Expected 2 fields in line 2, saw 3"},
      {"a,b\n\"x\"y,1\n", false, DataError::Kind::Parse, "Error tokenizing data in data/p.csv: ',' expected after '\"'"},
      {"a\tb\n\"x\t1\n", true, DataError::Kind::Parse,
       "Error tokenizing data in data/p.csv: EOF inside string (a quote is still open at the end of the file)"},
  };
  for (const auto& c : cases) {
    auto t = read(c.bytes, c.tab);
    // Must stop the test here: error() may be read only when no table came back.
    ASSERT_FALSE(t.has_value()) << c.message;
    EXPECT_EQ(t.error().message, c.message);
    EXPECT_EQ(t.error().kind, c.kind) << c.message;
  }
}

TEST(CsvReader, DelimiterGuess) {
  struct Case {
    const char* text;
    std::size_t columns;
  };
  // In "a,b;c;d" the two semicolons beat the single comma, giving 3 columns instead of 2. The last
  // case expects 1 column, which shows that the semicolon outside the quotes is not chosen;
  // splitting there would give 2.
  const Case cases[] = {{"a;b;c\n1;2;3\n", 3}, {"a,b;c;d\n", 3}, {"a,b;c\n", 2}, {"abc\n", 1},
                        {"a|b|c,d\n", 3},      {"a\tb\tc,d\n", 3}, {"\"x,y,z\";b\n", 1}};
  for (const auto& c : cases) {
    auto t = read(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->names.size(), c.columns) << c.text;
  }
}

TEST(CsvReader, HeaderOnlyAndSymbolColumn) {
  // Without data rows there is nothing to infer from: the symbol column becomes text and the other
  // one float.
  auto t = read("sym,price\n", false, "sym");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->rows(), 0u);
  EXPECT_TRUE(t->columns[0].is<Column::Text>());
  EXPECT_TRUE(t->columns[1].is<Column::Float>());

  // The symbol column keeps its leading zeros as text, while the same digits in an ordinary column
  // turn into integers.
  auto codes = read("sym,code\n001,001\n002,002\n", false, "sym");
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(codes->columns[0].as<Column::Text>()->values[0], "001");
  EXPECT_EQ(codes->columns[1].as<Column::Int>()->values, (std::vector<std::int64_t>{1, 2}));

  auto failing = read_csv_bytes("a\n1\n", "p", false, [](const std::vector<std::string>& names)
                                    -> DataResult<std::optional<std::string>> {
    return std::unexpected(DataError::missing_column("no symbol among " + names[0]));
  }, SIZE_MAX);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().kind, DataError::Kind::MissingColumn);
  EXPECT_EQ(failing.error().message, "no symbol among a");
}

TEST(CsvReader, NamesAndBlankRecords) {
  // Suffixes skip names already taken: the later a's become a.1 and a.2, and the header's own a.1
  // then has to become a.1.1.
  auto t = read("a,a,b,a,a.1\n1,2,3,4,5\n");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->names, (std::vector<std::string>{"a", "a.1", "b", "a.2", "a.1.1"}));
  auto cr = read("\"x\r\"\ty\n1\t2\n", true);
  ASSERT_TRUE(cr.has_value());
  EXPECT_EQ(cr->names[0], "x");
  // In comma mode the line with one space and the line with only "" make no rows. The short record
  // "3" does, and its absent second field reads as NaN.
  auto blanks = read("a,b\n1,2\n \n\"\"\n3\n");
  ASSERT_TRUE(blanks.has_value());
  EXPECT_EQ(blanks->rows(), 2u);
  EXPECT_TRUE(std::isnan(blanks->columns[1].as<Column::Float>()->values[1]));

  const std::string bom = "\xEF\xBB\xBF";
  // Comma mode drops one mark and leaves the second in the first name; tab mode drops both.
  auto two_boms_csv = read(bom + bom + "a,b\n1,2\n");
  ASSERT_TRUE(two_boms_csv.has_value());
  EXPECT_EQ(two_boms_csv->names[0], bom + "a");
  auto two_boms_tsv = read(bom + bom + "a\tb\n1\t2\n", true);
  ASSERT_TRUE(two_boms_tsv.has_value());
  EXPECT_EQ(two_boms_tsv->names[0], "a");
  // Unlike comma mode above, tab mode keeps a line holding only "" as a row.
  auto quoted_blank = read("a\tb\n\"\"\n1\t2\n", true);
  EXPECT_EQ(quoted_blank->rows(), 2u);
}

TEST(CsvReader, ColumnTyping) {
  struct Case {
    const char* text;
    bool tab;
    // Position in the column's variant: 0 integer, 1 float, 2 boolean, 3 text. Reordering the
    // alternatives changes these numbers.
    int kind;  // index of the column kind
  };
  // One missing value turns integers into floats, and a column of nothing else is float as well.
  // "tRUE" is a boolean only in tab mode, and " NA" with its leading space is ordinary text.
  const Case cases[] = {
      {"v\n1\n2\n3\n", false, 0},    {"v\n1\nNA\n3\n", false, 1}, {"v\n1.5\n2\n", false, 1},
      {"v\n1\nx\n", false, 3},       {"v\nTrue\nfalse\n", false, 2}, {"v\ntRUE\n", false, 3},
      {"v\ntRUE\nNA\n", true, 2},    {"v\n NA\n1\n", false, 3},   {"v\nNA\n\n", false, 1},
      {"v\n+1.5\n", true, 1},        {"v\n1\nNA\n", true, 1},     {"v\n\"1\"\n\"2\"\n", false, 0},
  };
  for (const auto& c : cases) {
    auto t = read(c.text, c.tab);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(static_cast<int>(t->columns[0].data().index()), c.kind) << c.text;
  }
  auto bools = read("v\nTRUE\nNA\nfalse\n");
  // A missing boolean is stored as 2, beside 0 and 1.
  EXPECT_EQ(bools->columns[0].as<Column::Bool>()->values, (std::vector<std::uint8_t>{1, 2, 0}));
}

// Files large enough to be read in blocks of lines side by side report the
// same record numbers and keep the callback's place in the order of failures.
TEST(CsvReader, LargeFileFailures) {
  std::string text = "a\tb\n";
  std::size_t data_records = 0;
  for (int i = 0; i < 400000; ++i) {
    text += std::to_string(i) + "\t" + std::to_string(i % 7) + "\n";
    ++data_records;
    if (i % 1000 == 0) text += "   \n\n";
  }
  text += "1\t2\t3\n";
  ++data_records;
  ASSERT_GT(text.size(), 3u << 20);
  auto wide = read(text, true);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().message,
            "Error tokenizing data. Expected 2 fields in line " + std::to_string(data_records + 1) + ", saw 3");
  auto refusing = [](const std::vector<std::string>&) -> DataResult<std::optional<std::string>> {
    return std::unexpected(DataError::general("refused"));
  };
  // The too-wide record lies at the very end, yet its failure is reported ahead of the callback's
  // refusal.
  auto wide_first = read_csv_bytes(text, "p", true, refusing, SIZE_MAX);
  EXPECT_EQ(wide_first.error().kind, DataError::Kind::Parse);
  // Cuts off the wide record, six bytes with its line break, so that the callback's refusal is
  // reached. data_records still counts that record, hence the - 1 below.
  text.resize(text.size() - 6);
  EXPECT_EQ(read_csv_bytes(text, "p", true, refusing, SIZE_MAX).error().message, "refused");
  auto ok = read(text, true);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->rows(), data_records - 1);
  EXPECT_EQ(ok->columns[0].as<Column::Int>()->values.back(), 399999);
}

// A large file is checked for UTF-8 in pieces; the first bad byte is still
// the one named, wherever the pieces are cut.
TEST(CsvReader, LargeFileEncodingErrors) {
  // Lines of ten bytes, mostly multi-byte characters, after a four-byte header make it likely that
  // a cut by size falls inside a character.
  std::string text = "a,b\n";
  while (text.size() < (20u << 20)) text += "\xE2\x82\xAC" "1,\xF0\x9F\x93\x88\n";
  std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  auto ok = read(text);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  std::string late = text + "x\x93\n";
  EXPECT_EQ(read(late).error().message, "data/p.csv is not UTF-8 (line " + std::to_string(lines) +
                                            "; looks like Windows-1252 / Excel ANSI); save it as CSV UTF-8.");
  std::string truncated = text;
  // This offset is the comma of a line, as (8388608 - 4) % 10 is 4. The next byte is the lead byte
  // F0, not a continuation, so the sequence is invalid.
  truncated[8u << 20] = '\xF0';  // a lead byte whose sequence is cut short
  EXPECT_FALSE(read(truncated).has_value());
}

}  // namespace
}  // namespace qv::table
