// POSIX TZ rules (the footer of a compiled zone file): the offsets of a named
// zone for all years past its table of transitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::time {

struct DayRule {
  enum class Kind { Julian, Ordinal, MonthWeekDay };
  Kind kind = Kind::Ordinal;
  int n = 0;  // Julian and Ordinal
  int month = 1, week = 1, weekday = 0;

  // The date of the rule in a year, as days since 1970-01-01.
  std::int64_t day(std::int64_t year) const;
};

struct PosixTz {
  std::int32_t std_offset = 0;  // seconds east of UTC
  bool has_dst = false;
  std::int32_t dst_offset = 0;
  DayRule start, end;
  std::int64_t start_time = 7200, end_time = 7200;  // seconds of local time

  // A whole rule string, or none when it does not parse.
  static std::optional<PosixTz> parse(std::string_view text);
  // The offset in force at a UTC instant in seconds.
  std::int32_t offset_at(std::int64_t utc_seconds) const;
};

// The read position in a rule string. Every reader consumes nothing on failure.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ >= text_.size(); }
  std::optional<char> peek() const;
  bool eat(char c);
  std::optional<std::int64_t> num();
  std::optional<std::int64_t> hms();
  // One change rule with its time of day (02:00:00 when not given).
  std::optional<std::pair<DayRule, std::int64_t>> rule();
  // A zone abbreviation, "<...>" or three or more letters.
  bool name();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Instants from 2100-01-01 00:00:00 UTC on are answered by the zone's rule.
constexpr std::int64_t kRuleEpochSeconds = 4102444800;  // 2100-01-01 00:00:00 UTC

}  // namespace qv::time
