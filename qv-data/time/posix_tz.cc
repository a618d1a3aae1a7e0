/*
 * Reads a POSIX time zone string and works out the UTC offset in force at a given instant.
 * PosixTz::parse moves a Cursor through the text from left to right, and a reading step that fails
 * leaves the position where it was. offset_at then has DayRule::day place the two yearly changes
 * on the calendar and picks the offset set by the latest one.
 */
#include "qv-data/time/posix_tz.h"

#include <limits>

#include "qv-data/time/civil.h"

namespace qv::time {

std::int64_t DayRule::day(std::int64_t year) const {
  std::int64_t jan1 = days_from_civil(year, 1, 1);
  switch (kind) {
    case Kind::Julian:
      // This form never counts February 29, so day 60 is March 1 in every year; leap years need
      // one day more from there on.
      return jan1 + n - 1 + (n >= 60 && is_leap(year) ? 1 : 0);
    case Kind::Ordinal:
      // Counted from 0 with February 29 included, so 365 in a common year is the next January 1.
      return jan1 + n;
    case Kind::MonthWeekDay: {
      std::int64_t first = days_from_civil(year, month, 1);
      // The first such weekday of the month, then whole weeks on. For the second Sunday of March
      // 2024, the 1st is a Friday (5), so (0 - 5 + 7) % 7 = 2 gives the 3rd, and one week more the
      // 10th.
      std::int64_t d = first + (weekday - weekday_from_days(first) + 7) % 7 + 7 * (week - 1);
      // Week 5 means the last such weekday: for Sundays in April 2024 it lands on day 35 and steps
      // back to the 28th.
      std::int64_t last = first + days_in_month(year, month) - 1;
      while (d > last) d -= 7;
      return d;
    }
  }
  return jan1;
}

std::optional<char> Cursor::peek() const {
  if (at_end()) return std::nullopt;
  return text_[pos_];
}

bool Cursor::eat(char c) {
  if (peek() != c) return false;
  ++pos_;
  return true;
}

std::optional<std::int64_t> Cursor::num() {
  std::size_t p = pos_;
  std::int64_t v = 0;
  while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
    int d = text_[p] - '0';
    // Tested before multiplying, since signed overflow would be undefined.
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
    ++p;
  }
  if (p == pos_) return std::nullopt;
  pos_ = p;
  return v;
}

std::optional<std::int64_t> Cursor::hms() {
  std::size_t saved = pos_;
  std::int64_t sign = 1;
  if (eat('-')) {
    sign = -1;
  } else {
    eat('+');
  }
  auto fail = [&] {
    pos_ = saved;
    return std::nullopt;
  };
  auto hours = num();
  if (!hours) return fail();
  std::int64_t minutes = 0, seconds = 0;
  if (eat(':')) {
    auto m = num();
    if (!m) return fail();
    minutes = *m;
    if (eat(':')) {
      auto s = num();
      if (!s) return fail();
      seconds = *s;
    }
  }
  // Bounded by the 64-bit reader; rule strings hold small values.
  return sign * (*hours * 3600 + minutes * 60 + seconds);
}

std::optional<std::pair<DayRule, std::int64_t>> Cursor::rule() {
  std::size_t saved = pos_;
  auto fail = [&] {
    pos_ = saved;
    return std::nullopt;
  };
  DayRule r;
  if (eat('M')) {
    auto m = num();
    if (!m || !eat('.')) return fail();
    auto w = num();
    if (!w || !eat('.')) return fail();
    auto d = num();
    if (!d) return fail();
    if (*m < 1 || *m > 12 || *w < 1 || *w > 5 || *d < 0 || *d > 6) return fail();
    r.kind = DayRule::Kind::MonthWeekDay;
    r.month = static_cast<int>(*m);
    r.week = static_cast<int>(*w);
    r.weekday = static_cast<int>(*d);
  } else if (eat('J')) {
    auto n = num();
    if (!n || *n < 1 || *n > 365) return fail();
    r.kind = DayRule::Kind::Julian;
    r.n = static_cast<int>(*n);
  } else {
    auto n = num();
    if (!n || *n > 365) return fail();
    r.kind = DayRule::Kind::Ordinal;
    r.n = static_cast<int>(*n);
  }
  // Without a time the change comes at 02:00 local time.
  std::int64_t time = 7200;
  if (eat('/')) {
    auto t = hms();
    if (!t) return fail();
    time = *t;
  }
  return std::pair{r, time};
}

// The name is stepped over, not kept: either anything in angle brackets or at least three letters.
bool Cursor::name() {
  std::size_t p = pos_;
  if (p < text_.size() && text_[p] == '<') {
    auto close = text_.find('>', p + 1);
    if (close == std::string_view::npos) return false;
    pos_ = close + 1;
    return true;
  }
  while (p < text_.size() && ((text_[p] >= 'A' && text_[p] <= 'Z') || (text_[p] >= 'a' && text_[p] <= 'z'))) ++p;
  if (p - pos_ < 3) return false;
  pos_ = p;
  return true;
}

std::optional<PosixTz> PosixTz::parse(std::string_view text) {
  Cursor c(text);
  PosixTz tz;
  if (!c.name()) return std::nullopt;
  auto std_off = c.hms();
  if (!std_off || *std_off < -7 * 86400 || *std_off > 7 * 86400) return std::nullopt;
  // POSIX counts offsets west of Greenwich as positive, so the sign is turned: "EST5" reads as
  // 18000 and is stored as -18000. The seven-day limit above keeps the value within 32 bits.
  tz.std_offset = static_cast<std::int32_t>(-*std_off);
  if (c.at_end()) return tz;
  if (!c.name()) return std::nullopt;
  tz.has_dst = true;
  auto next = c.peek();
  // A daylight offset is optional; a comma here leaves it one hour ahead of standard time.
  if (next && ((*next >= '0' && *next <= '9') || *next == '+' || *next == '-')) {
    auto dst_off = c.hms();
    if (!dst_off || *dst_off < -7 * 86400 || *dst_off > 7 * 86400) return std::nullopt;
    tz.dst_offset = static_cast<std::int32_t>(-*dst_off);
  } else {
    tz.dst_offset = tz.std_offset + 3600;
  }
  if (!c.eat(',')) return std::nullopt;
  auto start = c.rule();
  if (!start || !c.eat(',')) return std::nullopt;
  auto end = c.rule();
  if (!end || !c.at_end()) return std::nullopt;
  tz.start = start->first;
  tz.start_time = start->second;
  tz.end = end->first;
  tz.end_time = end->second;
  return tz;
}

std::int32_t PosixTz::offset_at(std::int64_t t) const {
  if (!has_dst) return std_offset;
  std::int64_t y = civil_from_days(floor_div(t + std_offset, 86400)).year;
  bool taken = false, last_is_start = false;
  std::int64_t last = 0;
  // Near a new year the latest change may belong to the year before, and a rule's time can carry a
  // change over the year's edge, so neighbouring years are tried too.
  for (std::int64_t year = y - 2; year <= y + 1; ++year) {
    // Each change is given in the local time before it, so the start takes off the standard offset
    // and the end the daylight one. At 02:00 with offsets of -5 and -4 hours, that is 07:00 and
    // 06:00 UTC.
    std::int64_t changes[2] = {start.day(year) * 86400 + start_time - std_offset,
                               end.day(year) * 86400 + end_time - dst_offset};
    for (int k = 0; k < 2; ++k) {
      std::int64_t c = changes[k];
      // On a tie the change tried later wins, so an end that meets the next year's start leaves
      // daylight time running.
      if (c <= t && (!taken || c >= last)) {
        taken = true;
        last = c;
        last_is_start = k == 0;
      }
    }
  }
  return taken && last_is_start ? dst_offset : std_offset;
}

}  // namespace qv::time
