// One text cell of a date or time column read into calendar fields, a time
// of day and an optional fixed zone offset. Calendar validity is the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace qv::dates {

struct CellDate {
  enum class Kind : std::uint8_t { Ymd, Ambiguous };
  Kind kind = Kind::Ymd;
  // Ymd: year, month, day. Ambiguous: first number, second number, year.
  std::int64_t a = 0, b = 0, c = 0;
  std::optional<std::int32_t> offset_seconds;  // east positive
  std::int64_t time_of_day_ns = 0;
};

struct CellError {
  enum class Kind : std::uint8_t { Unrecognized, Refused };
  Kind kind = Kind::Unrecognized;
  std::string_view text;  // Refused only

  static constexpr std::string_view kNonStandardSpace = "non-standard space at the start or end";
  static constexpr std::string_view kTooManyFractionDigits = "more than 6 fraction digits in a written date";
};

std::expected<CellDate, CellError> parse_cell(std::string_view cell);

// The month of a lower-case month name or abbreviation.
std::optional<int> month_of(std::string_view lower_word);

}  // namespace qv::dates
