/*
 * Tests zone parsing, time stamp text, wall time conversion and offsets, first on chosen cases and
 * then for the whole zone list against Python's zoneinfo. The expected values rely on the
 * installed zone database, and the comparison also needs a Python that can run. Helpers build
 * instants from civil dates: seconds() for the second-based code and the Python input, wall() for
 * the nanosecond interface of Tz.
 */
#include "qv-data/time/tz.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "qv-data/python_oracle.h"
#include "qv-data/time/civil.h"
#include "qv-data/time/timestamp.h"
#include "qv-data/time/zone_db.h"

namespace qv {
namespace {

constexpr std::int64_t kNs = 1'000'000'000;

std::int64_t seconds(std::int64_t y, int mo, int d, int h, int mi, int s) {
  return time::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

std::int64_t wall(std::int64_t y, int mo, int d, int h, int mi, int s) { return seconds(y, mo, d, h, mi, s) * kNs; }

TEST(TzParse, TextForms) {
  struct Case {
    const char* text;
    const char* name;  // nullptr: refused
  };
  // Names are matched with their case, so "utc" is refused while "UTC" is found. An offset needs
  // two or four digits, hours up to 23 and minutes below 60, which rules out "+053", "+24:00" and
  // "+05:60". Path-like texts fail because they are not in the name list.
  const Case cases[] = {
      {"+00:00", "UTC"},         {"UTC+00:00", "UTC"},   {"UTC", "UTC"},           {"GMT", "GMT"},
      {"+05:30", "UTC+05:30"},   {"+0530", "UTC+05:30"}, {"+05", "UTC+05:00"},     {"-03:30", "UTC-03:30"},
      {"GMT-03", "UTC-03:00"},   {"UTC-0300", "UTC-03:00"}, {"Europe/Berlin", "Europe/Berlin"},
      {"US/Eastern", "US/Eastern"}, {"utc", nullptr},    {"+5:30", nullptr},       {"+053", nullptr},
      {"GMT-3", nullptr},        {"+24:00", nullptr},    {"+05:60", nullptr},      {"UTC", "UTC"},
      {"../../etc/passwd", nullptr}, {"Europe/../Europe/Berlin", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    auto tz = Tz::parse(c.text);
    if (c.name) {
      ASSERT_TRUE(tz.has_value()) << c.text << ": " << tz.error();
      EXPECT_EQ(tz->name(), c.name) << c.text;
    } else {
      ASSERT_FALSE(tz.has_value()) << c.text;
    }
  }
  EXPECT_EQ(Tz::parse("utc").error(), "Unknown time zone 'utc'");
  // Equality compares kind and value, so this holds because a zero offset turns into the named
  // zone and not a fixed one.
  EXPECT_EQ(*Tz::parse("+00:00"), Tz::utc());
  EXPECT_EQ(Tz::parse("+05:30")->kind(), Tz::Kind::Fixed);
}

// The seconds can come from fixed() but not from parse(), which takes hours and minutes at most.
TEST(TzName, FixedWithSeconds) { EXPECT_EQ(Tz::fixed(30).name(), "UTC+00:00:30"); }

TEST(Timestamp, Text) {
  auto ny = *Tz::parse("America/New_York");
  EXPECT_EQ(time::fmt_timestamp(0, std::nullopt), "1970-01-01 00:00:00");
  EXPECT_EQ(time::fmt_timestamp(0, Tz::utc()), "1970-01-01 00:00:00+00:00");
  // The instant is 15:00 UTC, five hours ahead of New York in January. The fraction has whole
  // microseconds, so six digits are printed, not nine.
  EXPECT_EQ(time::fmt_timestamp(1704207600123456000, ny), "2024-01-02 10:00:00.123456-05:00");
  EXPECT_EQ(time::fmt_timestamp(1, std::nullopt), "1970-01-01 00:00:00.000000001");
  EXPECT_EQ(time::fmt_timestamp(-1, std::nullopt), "1969-12-31 23:59:59.999999999");
  EXPECT_EQ(time::fmt_timestamp(INT64_MIN, std::nullopt), "1677-09-21 00:12:43.145224192");
  // Adding 14 hours to the largest instant would overflow 64 bits; the text is still right because
  // the day is split off before the offset is added.
  EXPECT_EQ(time::fmt_timestamp(INT64_MAX, *Tz::parse("+14:00")), "2262-04-12 13:47:16.854775807+14:00");
  EXPECT_EQ(time::fmt_timestamp(0, Tz::fixed(-30)), "1969-12-31 23:59:30-00:00:30");
  EXPECT_EQ(time::out_of_range(0), "date out of supported range (1677-09-21 to 2262-04-11): 1970-01-01 00:00:00");
}

TEST(TzLocalize, GapsFoldsAndRules) {
  auto ny = *Tz::parse("America/New_York");
  EXPECT_EQ(ny.localize(wall(2024, 3, 10, 2, 30, 0)).error(),
            "2024-03-10 02:30:00 is a nonexistent time due to daylight savings time. Try using the 'nonexistent' "
            "argument.");
  EXPECT_EQ(ny.localize(wall(2024, 11, 3, 1, 30, 0)).error(),
            "Cannot infer dst time from 2024-11-03 01:30:00, try using the 'ambiguous' argument");
  // At 03:30 the clock has already gone back, so the offset is -5 hours and the result is unique.
  EXPECT_EQ(*ny.localize(wall(2024, 11, 3, 3, 30, 0)), wall(2024, 11, 3, 8, 30, 0));
  // The 5 ns show that the part below a second survives the conversion.
  EXPECT_EQ(*ny.localize(wall(2024, 1, 2, 10, 0, 0) + 5), wall(2024, 1, 2, 15, 0, 0) + 5);
  // Past the table the rule decides: the second Sunday of March 2100 is the 14th.
  EXPECT_FALSE(ny.localize(wall(2100, 3, 14, 2, 30, 0)).has_value());
  // The first Sunday of November 2100 is the 7th; 01:30 occurs twice that day, so this fails as
  // ambiguous, not as nonexistent.
  EXPECT_FALSE(ny.localize(wall(2100, 11, 7, 1, 30, 0)).has_value());
  EXPECT_EQ(*ny.localize(wall(2100, 7, 1, 12, 0, 0)), wall(2100, 7, 1, 16, 0, 0));

  auto fixed = *Tz::parse("+05:30");
  EXPECT_EQ(*fixed.localize(wall(2024, 3, 10, 2, 30, 0)), wall(2024, 3, 9, 21, 0, 0));
  // An offset east of UTC moves the smallest wall time further back, out of the 64-bit range; the
  // one west of UTC below moves it an hour forward and succeeds.
  EXPECT_EQ(fixed.localize(INT64_MIN).error(), time::out_of_range(INT64_MIN));
  EXPECT_EQ(*Tz::parse("-01:00")->localize(INT64_MIN), INT64_MIN + 3600 * kNs);
}

TEST(TzOffsets, RuleTakesOverIn2100) {
  auto ny = *Tz::parse("America/New_York");
  EXPECT_EQ(ny.offset_at_utc(wall(2100, 3, 14, 6, 59, 59)), -18000);
  EXPECT_EQ(ny.offset_at_utc(wall(2100, 3, 14, 7, 0, 0)), -14400);
  EXPECT_EQ(ny.offset_at_utc(wall(2100, 11, 7, 5, 59, 59)), -14400);
  EXPECT_EQ(ny.offset_at_utc(wall(2100, 11, 7, 6, 0, 0)), -18000);
  auto dublin = *Tz::parse("Europe/Dublin");
  EXPECT_EQ(dublin.offset_at_utc(wall(2100, 1, 15, 0, 0, 0)), 0);
  EXPECT_EQ(dublin.offset_at_utc(wall(2100, 7, 15, 0, 0, 0)), 3600);
  EXPECT_EQ(Tz::parse("America/Santiago")->offset_at_utc(wall(2100, 1, 15, 0, 0, 0)), -10800);
  auto gaza = *Tz::parse("Asia/Gaza");
  EXPECT_EQ(gaza.offset_at_utc(wall(2100, 3, 26, 23, 59, 59)), 7200);
  EXPECT_EQ(gaza.offset_at_utc(wall(2100, 3, 27, 0, 0, 0)), 10800);
  EXPECT_EQ(Tz::parse("Asia/Kolkata")->offset_at_utc(wall(2150, 1, 1, 0, 0, 0)), 19800);
}

// Every zone of the list, at instants across the whole nanosecond range and
// around the switch to the rules, against the runtime's zoneinfo.
TEST(TzOffsets, AgreeWithPythonZoneinfo) {
  const auto& db = time::ZoneDb::instance();
  // A name list that cannot be read comes back empty, and the comparison would then pass without
  // checking a zone.
  ASSERT_GT(db.names().size(), 500u);
  std::vector<std::int64_t> instants;
  // The fixed seed makes a failure repeatable. The bounds lie inside the nanosecond range, so t *
  // kNs below cannot overflow.
  std::mt19937_64 rng(20261216);
  std::uniform_int_distribution<std::int64_t> any(seconds(1678, 1, 1, 0, 0, 0), seconds(2262, 1, 1, 0, 0, 0));
  for (int i = 0; i < 150; ++i) instants.push_back(any(rng));
  // The day stays between 1 and 25 and so exists in every month: month 8 gives 1 + 24 = 25, and
  // month 9 gives 1 + 27 % 27 = 1.
  for (std::int64_t y : {1970, 2024, 2037, 2038, 2039, 2099, 2100, 2101, 2250})
    for (int m = 1; m <= 12; ++m) instants.push_back(seconds(y, m, 1 + (m * 3) % 27, m % 24, 0, 0));
  // The last second answered by the table and the first one answered by the rule.
  instants.push_back(time::kRuleEpochSeconds - 1);
  instants.push_back(time::kRuleEpochSeconds);

  auto dir = testing::scratch_dir("zones");
  std::ostringstream in;
  for (auto t : instants) in << t << ' ';
  in << '\n';
  for (const auto& name : db.names()) in << name << '\n';
  testing::write_file(dir / "input.txt", in.str());
  int status = 0;
  // The script reads the instants from the first line and a zone name from each later one, then
  // prints the name followed by its offsets in the order of the instants. The loop below depends
  // on that order.
  std::string out = testing::run_python(dir, R"(
import sys, datetime, zoneinfo
lines = open(sys.argv[1] + "/input.txt").read().split("\n")
instants = [int(x) for x in lines[0].split()]
for name in filter(None, lines[1:]):
    z = zoneinfo.ZoneInfo(name)
    offs = [int(datetime.datetime.fromtimestamp(t, z).utcoffset().total_seconds()) for t in instants]
    print(name, *offs)
)",
                                        status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  std::string name;
  std::size_t zones = 0;
  // Reading by white space works because zone names hold no spaces.
  while (lines >> name) {
    auto tz = Tz::parse(name);
    ASSERT_TRUE(tz.has_value()) << name;
    for (auto t : instants) {
      std::int64_t want;
      lines >> want;
      ASSERT_EQ(tz->offset_at_utc(t * kNs), want) << name << " at " << time::fmt_timestamp(t * kNs, std::nullopt);
    }
    ++zones;
  }
  // Catches output that ends early, which the loop alone would accept.
  EXPECT_EQ(zones, db.names().size());
  // A failed ASSERT returns before this line and leaves the folder with its input in place.
  std::filesystem::remove_all(dir);
}

TEST(ZoneFile, MalformedBytesAreRefused) {
  EXPECT_FALSE(time::parse_tzif("").has_value());
  EXPECT_FALSE(time::parse_tzif("TZif2").has_value());
  // These 20 bytes and the 24 of the counts make up the 44 of a full header, so the refusal comes
  // from the missing data and not from a short header.
  std::string header = "TZif2" + std::string(15, '\0');
  // Counts that promise more data than the file holds.
  header += std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\0\0\0\x01\0\0\0\x04", 24);
  EXPECT_FALSE(time::parse_tzif(header).has_value());
}

}  // namespace
}  // namespace qv
