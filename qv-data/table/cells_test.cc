/*
 * Pins down how single cells are read as blanks, missing values, integers and doubles, then how
 * columns and tables are selected and converted. The cell tests run literal cells through the
 * parsers, with the cell named on failure in the longer ones. The column test builds the five
 * kinds directly, takes rows by position and checks the key text and numbers that come out,
 * missing entries included.
 */
#include "qv-data/table/cells.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-data/table/column.h"

namespace qv::table {
namespace {

// Two notions of white space are kept apart: trim_cell leaves U+00A0 in place, while python_space
// counts it, so a cell can be blank to is_python_blank and still not trim to nothing.
TEST(Cells, TrimAndPythonSpace) {
  EXPECT_EQ(trim_cell(" \t 2.5 \r\n"), "2.5");
  EXPECT_EQ(trim_cell("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space stays
  EXPECT_TRUE(python_space(0xA0));
  EXPECT_TRUE(python_space(0x1F));
  EXPECT_TRUE(python_space(0x3000));
  EXPECT_FALSE(python_space(0x200B));
  EXPECT_FALSE(python_space('x'));
  EXPECT_TRUE(is_python_blank(" \xC2\xA0\xE3\x80\x80\t"));
  EXPECT_FALSE(is_python_blank(" a "));
}

TEST(Cells, MissingValueTokens) {
  for (const char* t : {"", "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
                        "<NA>", "N/A", "NA", "NULL", "NaN", "None", "n/a", "nan", "null"})
    EXPECT_TRUE(is_na_token(t)) << t;
  // The match is exact, so a different case or a single space on either side turns a missing value
  // into ordinary text.
  for (const char* t : {"na", "Na", "NAN", "none", " NA", "NA ", "#N/A N/A "}) EXPECT_FALSE(is_na_token(t)) << t;
}

TEST(Cells, IntegerTest) {
  struct Case {
    const char* cell;
    std::optional<std::int64_t> value;
  };
  // One past either end of the 64-bit range gives no value instead of wrapping or clamping. Spaces
  // around the digits are accepted, spaces between them are not, and a second sign is refused.
  const Case cases[] = {
      {"+7", 7},       {"-0", 0},      {"007", 7},       {" 42 ", 42},  {"", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt}, {"4.0", std::nullopt}, {"1e3", std::nullopt}, {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775809", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"1 2", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int_cell(c.cell), c.value) << c.cell;
}

TEST(Cells, NumberText) {
  const double inf = INFINITY;
  struct Case {
    const char* cell;
    bool plus;
    double value;  // NaN: not a number
  };
  // A huge exponent gives infinity and a tiny one zero, but a zero mantissa stays zero: "+0e400"
  // is 0. Spaces are accepted around digits, as in " 2.5 ", yet not before a word, as in " inf".
  const Case cases[] = {
      {"+1.5", true, 1.5},    {"+.5", true, 0.5},       {"+5.", true, 5},        {"+0.000123", true, 0.000123},
      {"+", true, NAN},       {"+1e", true, NAN},       {"+1e5", true, 100000},  {"+1.5.5", true, NAN},
      {"+1e400", true, inf},  {"+0e400", true, 0},      {"+000", true, 0},       {"+1e-400", true, 0},
      {"+1-", true, NAN},     {"+1e99999999999999999999", true, inf},            {"+1e-99999999999999999999", true, 0},
      {"1,000", true, NAN},   {"$5", true, NAN},        {"5%", true, NAN},       {"1 000", true, NAN},
      {" 2.5 ", true, 2.5},   {"INF", true, inf},       {"Infinity", true, inf}, {"+inf", true, inf},
      {"-Infinity", true, -inf}, {" inf", true, NAN},   {"nan", true, NAN},      {"NA", true, NAN},
      {"-1.5", true, -1.5},   {"+1.5", false, 1.5},     {"1e", false, NAN},      {".", false, NAN},
      {"1..2", false, NAN},   {"--1", false, NAN},      {"1-", false, NAN},      {"1e400", false, inf},
      {"-1e400", false, -inf}, {"1e-400", false, 0},    {"4.9e-324", false, 4.9e-324}, {"-.5e1", false, -5},
      {"0.1", false, 0.1},    {"2.2250738585072011e-308", false, 2.2250738585072011e-308},
  };
  for (const auto& c : cases) {
    double v = parse_num_with(c.cell, c.plus);
    // NaN is unequal to itself, so EXPECT_EQ could not check these cases.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << c.cell << " gave " << v;
    } else {
      EXPECT_EQ(v, c.value) << c.cell;
    }
  }
  // The digit-by-digit reading is not always correctly rounded; the other is.
  EXPECT_EQ(parse_num_with("+0.1", true), 1.0 / 10.0);
  // Of the 21 digits the first 17 count and the other four only scale the result, hence the factor
  // 1e4.
  EXPECT_EQ(parse_num_with("+123456789012345678901", true), 12345678901234567.0 * 1e4);
  EXPECT_EQ(parse_num_with("123456789012345678901", false), 123456789012345678901.0);
  // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(parse_num_with("+0", true)));
}

TEST(Columns, TakeNumbersAndKeys) {
  Column::Time time{{1, std::nullopt, 3}, Tz::parse("Europe/Berlin").value()};
  Column taken = Column(time).take(std::vector<std::size_t>{2, 0, 2});
  const auto* t = taken.as<Column::Time>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->values, (std::vector<std::optional<std::int64_t>>{3, 1, 3}));
  EXPECT_EQ(t->tz, time.tz);
  // The stored value is one nanosecond after the epoch in UTC; Berlin was an hour ahead then, so
  // the key reads 01:00 with the offset +01:00.
  EXPECT_EQ(Column(time).keys()[0], "1970-01-01 01:00:00.000000001+01:00");
  EXPECT_EQ(Column(time).keys()[1], std::nullopt);

  Column floats = Column::Float{{2.0, NAN}};
  EXPECT_EQ(floats.keys(), (std::vector<std::optional<std::string>>{"2.0", std::nullopt}));
  Column bools = Column::Bool{{1, 0, 2}};
  EXPECT_EQ(bools.keys(), (std::vector<std::optional<std::string>>{"True", "False", std::nullopt}));
  auto bn = bools.to_numeric();
  EXPECT_EQ(bn[0], 1.0);
  EXPECT_EQ(bn[1], 0.0);
  EXPECT_TRUE(std::isnan(bn[2]));
  Column text = Column::Text{{"+3", "x", std::nullopt}};
  auto tn = text.to_numeric();
  EXPECT_EQ(tn[0], 3.0);
  EXPECT_TRUE(std::isnan(tn[1]));
  EXPECT_TRUE(std::isnan(tn[2]));
  Column ints = Column::Int{{-5, 7}};
  EXPECT_EQ(ints.keys(), (std::vector<std::optional<std::string>>{"-5", "7"}));

  Table table{{"a", "b"}, {ints, Column(Column::Text{{"p", "q"}})}};
  Table picked = table.take(std::vector<std::size_t>{1});
  EXPECT_EQ(picked.rows(), 1u);
  EXPECT_EQ(picked.columns[1].as<Column::Text>()->values[0], "q");
}

}  // namespace
}  // namespace qv::table
