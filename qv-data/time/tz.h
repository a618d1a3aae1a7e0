// Tz: the zone of a time index, a named IANA zone or a non-zero fixed offset.
// Named zones follow the database to the end of 2099 and their POSIX rule after.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

class Tz {
 public:
  enum class Kind : std::uint8_t { Named, Fixed };

  // "+05:30", "UTC-03", "Europe/Berlin"; the error is "Unknown time zone {!r}".
  static std::expected<Tz, std::string> parse(std::string_view text);
  static Tz utc();
  // A fixed offset in seconds east of UTC; zero gives the named zone "UTC".
  static Tz fixed(std::int32_t offset_seconds);

  Kind kind() const { return kind_; }
  std::string name() const;
  std::int32_t offset_at_utc(std::int64_t instant_ns) const;
  // Wall-clock nanoseconds in this zone to the UTC instant.
  std::expected<std::int64_t, std::string> localize(std::int64_t wall_ns) const;

  bool operator==(const Tz&) const = default;

 private:
  Tz(Kind kind, std::int32_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  std::int32_t value_;  // Named: the zone's position in the database; Fixed: the offset
};

}  // namespace qv
