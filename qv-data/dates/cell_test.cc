/*
 * Tests parse_cell from the outside, with tables of cells and expected fields and with a seeded
 * random comparison. The table tests pass each row to check, which compares all fields of a
 * success but only the kind of an error; the refusal texts have a test of their own. The last test
 * holds the shortcut for fixed ISO shapes to the results of the full grammar, so a change to
 * either path must keep both in step.
 */
#include "qv-data/dates/cell.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qv::dates {
namespace {

// An hour, a minute and a second in nanoseconds, the unit of time_of_day_ns.
constexpr std::int64_t kH = 3'600'000'000'000, kM = 60'000'000'000, kS = 1'000'000'000;

// "Y y-m-d", "A a b y", "U" (unrecognized) or "R" (refused), then an
// optional time of day and zone offset.
struct Case {
  std::string cell;
  char kind;
  std::int64_t a = 0, b = 0, c = 0;
  std::int64_t tod = 0;
  std::optional<std::int32_t> offset = std::nullopt;
};

// Pads with zeros on the left and never cuts: 5 at width 2 gives "05". The shortcut matches by
// position, so the widths matter.
std::string fmt2(int value, std::size_t width) {
  auto text = std::to_string(value);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// A failed ASSERT leaves only this function, so the remaining rows of a table still run; the trace
// tells which cell failed.
void check(const Case& k) {
  SCOPED_TRACE("cell: " + k.cell);
  auto r = parse_cell(k.cell);
  if (k.kind == 'U' || k.kind == 'R') {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, k.kind == 'U' ? CellError::Kind::Unrecognized : CellError::Kind::Refused);
    return;
  }
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, k.kind == 'Y' ? CellDate::Kind::Ymd : CellDate::Kind::Ambiguous);
  EXPECT_EQ(r->a, k.a);
  EXPECT_EQ(r->b, k.b);
  EXPECT_EQ(r->c, k.c);
  EXPECT_EQ(r->time_of_day_ns, k.tod);
  // Compares optionals, so a missing offset differs from 0: a cell ending in "Z" must give 0,
  // while one without a zone must give none.
  EXPECT_EQ(r->offset_seconds, k.offset);
}

TEST(DateCell, IsoDatesTimesAndZones) {
  // "2024-02-30" and "20241301" are expected to parse, which pins down that impossible dates are
  // passed on to the caller.
  const Case cases[] = {
      {"2024-01-02T15:30:00Z", 'Y', 2024, 1, 2, 15 * kH + 30 * kM, 0},
      {"2024-01-02 15:30:00+05:30", 'Y', 2024, 1, 2, 15 * kH + 30 * kM, 19800},
      {"2024-01-02 15:30:00 -0500", 'Y', 2024, 1, 2, 15 * kH + 30 * kM, -18000},
      {"2024-01-02 15:30:00 GMT", 'Y', 2024, 1, 2, 15 * kH + 30 * kM, 0},
      {"2024-01-02 15:30+01", 'Y', 2024, 1, 2, 15 * kH + 30 * kM, 3600},
      {"2024-01-02t15:30", 'Y', 2024, 1, 2, 15 * kH + 30 * kM},
      {"2024-01-02 15:30:00.123456789", 'Y', 2024, 1, 2, 15 * kH + 30 * kM + 123456789},
      {"2024-01-02T15:30:00.1234567890Z", 'Y', 2024, 1, 2, 15 * kH + 30 * kM + 123456789, 0},
      {"2024-01-02 15:30:00.5", 'Y', 2024, 1, 2, 15 * kH + 30 * kM + 500'000'000},
      {"20240102", 'Y', 2024, 1, 2},
      {"20240102T093000", 'Y', 2024, 1, 2, 9 * kH + 30 * kM},
      {"20240102 0930", 'Y', 2024, 1, 2, 9 * kH + 30 * kM},
      {"2024-1-5", 'Y', 2024, 1, 5},
      {"2024/01/05", 'Y', 2024, 1, 5},
      {"2024.01.05", 'Y', 2024, 1, 5},
      {" \t2024-01-05 ", 'Y', 2024, 1, 5},
      {"2024-02-30", 'Y', 2024, 2, 30},
      {"20241301", 'Y', 2024, 13, 1},
      {"2024-01-02 3:05 PM", 'Y', 2024, 1, 2, 15 * kH + 5 * kM},
      {"2024-01-02 12:00 am", 'Y', 2024, 1, 2, 0},
      {"2024-01-02 12:30 pm", 'Y', 2024, 1, 2, 12 * kH + 30 * kM},
      {"2024-01-02 0:30 pm", 'Y', 2024, 1, 2, 12 * kH + 30 * kM},
      {"2024-01-02 23:59:59", 'Y', 2024, 1, 2, 23 * kH + 59 * kM + 59 * kS},
  };
  for (const auto& k : cases) check(k);
}

TEST(DateCell, MonthNamesAndNumericOrders) {
  // The rows without a day expect day 1. The numeric rows expect both numbers in written order,
  // even for "31.12.2024", where only one reading is possible.
  const Case cases[] = {
      {"2024-Jan-05", 'Y', 2024, 1, 5},   {"2024 Jan 5", 'Y', 2024, 1, 5},
      {"2024 Jan, 5", 'Y', 2024, 1, 5},   {"2024.Jan.05", 'Y', 2024, 1, 5},
      {"2024 Jan", 'Y', 2024, 1, 1},      {"2024-Jan", 'Y', 2024, 1, 1},
      {"2024 Jan 09:30", 'Y', 2024, 1, 1, 9 * kH + 30 * kM},
      {"Jan 2, 2024", 'Y', 2024, 1, 2},   {"Jan 2 2024", 'Y', 2024, 1, 2},
      {"January 02 2024", 'Y', 2024, 1, 2}, {"Jan-02-2024", 'Y', 2024, 1, 2},
      {"Jan/2/2024", 'Y', 2024, 1, 2},    {"Jan. 2, 2024", 'Y', 2024, 1, 2},
      {"Jan.2.2024", 'Y', 2024, 1, 2},    {"Jan 2024", 'Y', 2024, 1, 1},
      {"Jan-2024", 'Y', 2024, 1, 1},      {"Jan, 2024", 'Y', 2024, 1, 1},
      {"Sept 9, 2024", 'Y', 2024, 9, 9},  {"02-Jan-2024", 'Y', 2024, 1, 2},
      {"2 Jan 2024", 'Y', 2024, 1, 2},    {"2 Jan, 2024", 'Y', 2024, 1, 2},
      {"02.Jan.2024", 'Y', 2024, 1, 2},   {"2 JANUARY 2024", 'Y', 2024, 1, 2},
      {"01/02/2024", 'A', 1, 2, 2024},    {"1-2-2024", 'A', 1, 2, 2024},
      {"31.12.2024", 'A', 31, 12, 2024},  {"01/02/2024 10:00", 'A', 1, 2, 2024, 10 * kH},
  };
  for (const auto& k : cases) check(k);
}

TEST(DateCell, RefusedAndUnrecognizedForms) {
  // The byte escapes stand in a literal of their own because a hex escape takes in every hex digit
  // that follows, including those of the year. The first three rows each break one condition for
  // long fractions: a month word, a "UTC", and a double space.
  const Case cases[] = {
      {"Jan 2, 2024 15:30:00.1234567", 'R'},
      {"2024-01-02 15:30:00.1234567 UTC", 'R'},
      {"2024-01-02  15:30:00.1234567", 'R'},
      {"\xC2\xA0" "2024-01-02", 'R'},
      {"2024-01-02\xE3\x80\x80", 'R'},
      {"2024-01-02\x1f", 'R'},
      {"", 'U'},             {"   ", 'U'},            {"202401", 'U'},
      {"2024", 'U'},         {"2024 01 05", 'U'},     {"2024-01", 'U'},
      {"2024-01/05", 'U'},   {"2024.Jan.", 'U'},      {"Jan 2,2024", 'U'},
      {"Jan 2024 0930", 'U'}, {"01-02/2024", 'U'},    {"1/2/24", 'U'},
      {"2024-01-02 13:00 pm", 'U'}, {"2024-01-02 10:5", 'U'}, {"2024-01-02 10:30:5", 'U'},
      {"2024-01-02 10:30.5", 'U'}, {"2024-01-02 23:59:60", 'U'}, {"2024-01-02 24:00", 'U'},
      {"2024-01-02 UTC", 'U'}, {"2024-01-02 10:00 utc", 'U'}, {"2024-01-02 10:00 UTC+05:30", 'U'},
      {"2024-01-02 10:00 +24:00", 'U'}, {"2024-01-02 10:00 +053", 'U'}, {"Tue, 02 Jan 2024", 'U'},
      {"2024-01-02Z", 'U'},  {"2024-01-02 x", 'U'},   {"2024-01-02 10:00 Z x", 'U'},
      {"2024-01-02\xC3\xA9", 'U'}, {"2024_01_02", 'U'},
  };
  for (const auto& k : cases) check(k);
}

// Both cells are also R rows above, where only the kind of error is compared.
TEST(DateCell, RefusalTexts) {
  EXPECT_EQ(parse_cell("\xC2\xA0" "2024-01-02").error().text, "non-standard space at the start or end");
  EXPECT_EQ(parse_cell("Jan 2, 2024 15:30:00.1234567").error().text, "more than 6 fraction digits in a written date");
}

// The common ISO shapes are read by a shortcut; each must read exactly as the
// same date written in a form that only the full grammar reads.
TEST(DateCell, FixedIsoShapesReadAsTheFullGrammar) {
  // The fixed seed gives the same cells on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  auto same = [](const std::string& fixed, const std::string& general) {
    SCOPED_TRACE(fixed + " beside " + general);
    auto f = parse_cell(fixed), g = parse_cell(general);
    ASSERT_EQ(f.has_value(), g.has_value());
    // When both sides fail there are no fields to compare, and reading them through f or g would
    // be undefined.
    if (!f) {
      EXPECT_EQ(f.error().kind, g.error().kind);
      return;
    }
    EXPECT_EQ(f->kind, g->kind);
    EXPECT_EQ(f->a, g->a);
    EXPECT_EQ(f->b, g->b);
    EXPECT_EQ(f->c, g->c);
    EXPECT_EQ(f->time_of_day_ns, g->time_of_day_ns);
    EXPECT_EQ(f->offset_seconds, g->offset_seconds);
  };
  // Months run to 19 and days to 39, which both paths accept. The refusals come from the clock,
  // with hours up to 29 and minutes and seconds up to 69.
  for (int i = 0; i < 2000; ++i) {
    // Fields run past their ranges so that refusals are compared too.
    auto date = fmt2(pick(3000), 4) + "-" + fmt2(pick(20), 2) + "-" + fmt2(pick(40), 2);
    auto clock = fmt2(pick(30), 2) + ":" + fmt2(pick(70), 2) + ":" + fmt2(pick(70), 2);
    // The second cell of each pair is kept off the shortcut by one small change: an added ".0", a
    // time without seconds, or a lower-case "t" or "z". None of these alters the expected value.
    same(date, date + " 00:00:00.0");
    same(" " + date + "\t", date + " 00:00");
    same(date + " " + clock, date + " " + clock + ".0");
    same(date + "T" + clock, date + "t" + clock);
    same(date + "T" + clock + "Z", date + "T" + clock + "z");
  }
  // Cells close to the fixed shapes that the shortcut must decline. The last two still parse
  // through the full grammar: one has a space before the Z, and the other is 19 characters long
  // but has a one-digit hour.
  const std::pair<const char*, bool> near_shapes[] = {
      {"2024-01-02Z", false},           {"2024-01-02T10:00:00ZZ", false}, {"2024-01-02_10:00:00", false},
      {"2024-01-0210:00:00", false},    {"2024-01-02 10-00-00", false},   {"2024-01-02 10:00:00 Z", true},
      {"2024-01-02 1:00:00Z", true},
  };
  for (auto [cell, parses] : near_shapes) EXPECT_EQ(parse_cell(cell).has_value(), parses) << cell;
}

}  // namespace
}  // namespace qv::dates
