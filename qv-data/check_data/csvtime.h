// Time-like text cells of a text data file, read the way a check run's Arrow
// copy types them: dates, times of day and date-times with an optional UTC
// offset and fraction of a second.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::checks::csvtime {

struct Cell {
  std::optional<std::int64_t> offset;  // seconds east of UTC; none when written without one
  std::int64_t days = 0;               // since 1970-01-01
  std::int64_t seconds = 0;            // since midnight
  std::int64_t nanos = 0;              // the fraction of the second
  bool has_time = false;
  bool has_fraction = false;
};

// The cell without leading and trailing spaces and tabs.
std::string_view infer(std::string_view cell);

// Proleptic Gregorian; 1970-01-01 is 0.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d);

// Exactly YYYY-MM-DD naming a real day.
std::optional<std::int64_t> parse_date(std::string_view text);

// Exactly HH:MM or HH:MM:SS.
std::optional<std::int64_t> parse_time_of_day(std::string_view text);

// A date, or a date, 'T' or a space, and a time with an optional fraction
// and offset; the cell is not trimmed.
std::optional<Cell> parse_cell(std::string_view text);

}  // namespace qv::checks::csvtime
