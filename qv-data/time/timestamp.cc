/*
 * Turns nanosecond instants and second offsets into text, and reads offset texts back into
 * seconds. fmt_timestamp() looks up the zone's offset, shifts the instant by it and appends the
 * same offset through fmt_offset(), so the printed wall time and its suffix agree.
 */
#include "qv-data/time/timestamp.h"

#include <fmt/format.h>

#include "qv-data/time/civil.h"

namespace qv::time {

// The sign is taken from the whole value, not from the hours, so -30 prints as "-00:00:30".
std::string fmt_offset(std::int32_t o) {
  char sign = o < 0 ? '-' : '+';
  std::int32_t a = o < 0 ? -o : o;
  std::string out = fmt::format("{}{:02}:{:02}", sign, a / 3600, a / 60 % 60);
  if (a % 60) out += fmt::format(":{:02}", a % 60);
  return out;
}

std::string fmt_timestamp(std::int64_t t, const std::optional<Tz>& tz) {
  std::int32_t offset = tz ? tz->offset_at_utc(t) : 0;
  // Split before adding the offset so that no 64-bit sum can overflow.
  constexpr std::int64_t kDay = 86'400'000'000'000;
  std::int64_t days = floor_div(t, kDay);
  // The remainder takes the sign of t, while the day was rounded down. For t = -1 the day is -1
  // and the remainder -1 becomes 86399999999999, the last nanosecond of 1969-12-31.
  std::int64_t nanos = t % kDay;
  if (nanos < 0) nanos += kDay;
  nanos += std::int64_t{offset} * 1'000'000'000;
  days += floor_div(nanos, kDay);
  nanos -= floor_div(nanos, kDay) * kDay;
  CivilDate d = civil_from_days(days);
  std::int64_t secs = nanos / 1'000'000'000, sub = nanos % 1'000'000'000;
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", d.year, d.month, d.day, secs / 3600,
                                secs / 60 % 60, secs % 60);
  if (sub % 1000 == 0 && sub) {
    out += fmt::format(".{:06}", sub / 1000);
  } else if (sub) {
    out += fmt::format(".{:09}", sub);
  }
  if (tz) out += fmt_offset(offset);
  return out;
}

std::string out_of_range(std::int64_t ns) {
  return "date out of supported range (1677-09-21 to 2262-04-11): " + fmt_timestamp(ns, std::nullopt);
}

std::optional<std::int32_t> parse_offset_text(std::string_view text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int sign = text[0] == '-' ? -1 : 1;
  std::string digits;
  for (char c : text.substr(1)) {
    if (c == ':') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  // Colons are dropped, so "+05:30" and "+0530" read alike; "+5:30" leaves three digits and is
  // refused.
  if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
  int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  int minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
  if (hours > 23 || minutes >= 60) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

}  // namespace qv::time
