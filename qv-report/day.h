// Days, ids and source locations of the report records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::report {

// A calendar day: days since 1970-01-01 (proleptic Gregorian).
struct Day {
  std::int64_t days = 0;

  static Day of_millis(std::int64_t at);  // floor(at / 86,400,000)
  // Exactly "YYYY-MM-DD", year 1970 or later, a real date; else none.
  static std::optional<Day> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const Day&) const = default;
};

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// 16 random bytes as 32 lowercase hexadecimal digits.
struct Hex32 {
  std::array<unsigned char, 16> bytes{};

  static std::optional<Hex32> random();
  // Exactly 32 characters of 0-9a-f.
  static std::optional<Hex32> parse(std::string_view text);
  std::string to_hex() const;
  bool operator==(const Hex32&) const = default;
};

// The id's file name: 32 digits and ".json".
std::string file_name(const Hex32& id);
// Whether a name is an id's file name.
bool is_id_file_name(std::string_view name);

namespace panic_file {
// The table entry of a source file path (backslashes read as slashes); none
// for a file that is not one of this build's own sources.
std::optional<std::string_view> of(std::string_view path);
// The whole sorted table.
std::span<const std::string_view> table();
}  // namespace panic_file

}  // namespace qv::report
