/*
 * Exercises the POSIX rule code in three steps: rule strings are parsed into offsets, day rules
 * are turned into calendar dates, and parsed rules are asked for the offset on both sides of a
 * change. The instants are UTC seconds built from civil dates, because offset_at() takes seconds
 * and not nanoseconds.
 */
#include "qv-data/time/posix_tz.h"

#include <gtest/gtest.h>

#include "qv-data/time/civil.h"

namespace qv::time {
namespace {

std::int64_t utc(std::int64_t y, int mo, int d, int h = 0, int mi = 0) {
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
}

TEST(PosixTz, ParsesTheFooterForms) {
  struct Case {
    const char* text;
    std::int32_t std_offset;
    bool dst;
    std::int32_t dst_offset;
  };
  // Offsets in a rule string count west of UTC, so the stored sign is the opposite: "IST-5:30"
  // gives +19800. Without an offset of its own, daylight time is one hour ahead of standard time:
  // EST5EDT gives -18000 + 3600 = -14400.
  const Case cases[] = {
      {"GMT0", 0, false, 0},
      {"IST-5:30", 19800, false, 0},
      {"<+14>-14", 50400, false, 0},
      {"EST5EDT,M3.2.0,M11.1.0", -18000, true, -14400},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 3600, true, 0},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, true, -3600},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 37800, true, 39600},
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", 45900, true, 49500},
      {"AAA3BBB,J60/2,300", -10800, true, -7200},
  };
  for (const auto& c : cases) {
    auto tz = PosixTz::parse(c.text);
    ASSERT_TRUE(tz.has_value()) << c.text;
    EXPECT_EQ(tz->std_offset, c.std_offset) << c.text;
    EXPECT_EQ(tz->has_dst, c.dst) << c.text;
    if (c.dst) {
      EXPECT_EQ(tz->dst_offset, c.dst_offset) << c.text;
    }
  }
  // The refusals include fields out of range (month 13, week 6, weekday 7, J0), a daylight name
  // with fewer than two change rules, text left over after the rule, and a number too long for 64
  // bits.
  for (const char* bad : {"", "E5", "EST", "EST5EDT", "EST5EDT,M3.2.0", "EST5EDT,M13.2.0,M11.1.0",
                          "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,M3.2.0,M11.1.0x",
                          "<+05-5", "EST5EDT,J0,J100", "EST99999999999999999999"})
    EXPECT_FALSE(PosixTz::parse(bad).has_value()) << bad;
}

TEST(PosixTz, RuleDates) {
  auto day = [](DayRule r, std::int64_t y) { return civil_from_days(r.day(y)); };
  DayRule julian{DayRule::Kind::Julian, 60};
  EXPECT_EQ(day(julian, 2024).month, 3);  // February 29 is never counted
  EXPECT_EQ(day(julian, 2024).day, 1);
  EXPECT_EQ(day(julian, 2023).day, 1);
  DayRule ordinal{DayRule::Kind::Ordinal, 59};
  EXPECT_EQ(day(ordinal, 2024).month, 2);  // day 59 from 0 is February 29 in a leap year
  EXPECT_EQ(day(ordinal, 2024).day, 29);
  // Week 5 means the last such weekday, even in a month with four of them: the Sundays of March
  // 2100 are 7, 14, 21 and 28.
  DayRule last_sunday{DayRule::Kind::MonthWeekDay, 0, 3, 5, 0};
  EXPECT_EQ(day(last_sunday, 2100).day, 28);
  DayRule fourth_thursday{DayRule::Kind::MonthWeekDay, 0, 3, 4, 4};
  EXPECT_EQ(day(fourth_thursday, 2100).day, 25);
}

TEST(PosixTz, OffsetsAcrossChanges) {
  auto ny = *PosixTz::parse("EST5EDT,M3.2.0,M11.1.0");
  // The change time is read in the local time in force before it: 02:00 at -5 hours is 07:00 UTC
  // in March, and 02:00 at -4 hours is 06:00 UTC in November.
  EXPECT_EQ(ny.offset_at(utc(2100, 3, 14, 6, 59) + 59), -18000);
  EXPECT_EQ(ny.offset_at(utc(2100, 3, 14, 7)), -14400);
  EXPECT_EQ(ny.offset_at(utc(2100, 11, 7, 5, 59) + 59), -14400);
  EXPECT_EQ(ny.offset_at(utc(2100, 11, 7, 6)), -18000);
  // Southern hemisphere and negative daylight saving need no special case.
  auto santiago = *PosixTz::parse("<-04>4<-03>,M9.1.6/24,M4.1.6/24");
  EXPECT_EQ(santiago.offset_at(utc(2100, 1, 15)), -10800);
  EXPECT_EQ(santiago.offset_at(utc(2100, 7, 15)), -14400);
  // Here the standard offset is the summer one, and the "daylight" period from October to March
  // lowers it to 0.
  auto dublin = *PosixTz::parse("IST-1GMT0,M10.5.0,M3.5.0/1");
  EXPECT_EQ(dublin.offset_at(utc(2100, 1, 15)), 0);
  EXPECT_EQ(dublin.offset_at(utc(2100, 7, 15)), 3600);
  // Gaza's change 50 hours after the fourth Thursday: Saturday 02:00 local, 00:00 UTC.
  auto gaza = *PosixTz::parse("EET-2EEST,M3.4.4/50,M10.4.4/50");
  EXPECT_EQ(gaza.offset_at(utc(2100, 3, 27) - 1), 7200);
  EXPECT_EQ(gaza.offset_at(utc(2100, 3, 27)), 10800);
}

}  // namespace
}  // namespace qv::time
