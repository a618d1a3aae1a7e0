// The point-in-time verdict of a data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::checks::pit {

enum class SkipReason : std::uint8_t {
  no_time_column = 0,
  unreadable = 1,
  no_reference = 2,
  too_short = 3,
  duplicate_times = 4,
  too_few_returns = 5,
  out_of_time = 6,
  cancelled = 7,
  inconclusive = 8,
};

struct PitOutcome {
  enum class Kind { Clean, Flagged, Skipped };
  Kind kind = Kind::Clean;
  std::vector<std::string> names;  // Flagged: the display names of at most three suspect columns
  std::uint64_t more = 0;          // Flagged: further suspect columns
  SkipReason reason = SkipReason::unreadable;
  std::uint64_t rows = 0;          // Skipped too_short: the row count

  static PitOutcome clean() { return {}; }
  static PitOutcome skipped(SkipReason reason, std::uint64_t rows = 0) { return {Kind::Skipped, {}, 0, reason, rows}; }
  static PitOutcome flagged(std::vector<std::string> names, std::uint64_t more) {
    return {Kind::Flagged, std::move(names), more, SkipReason::unreadable, 0};
  }
  friend bool operator==(const PitOutcome&, const PitOutcome&) = default;
};

}  // namespace qv::checks::pit
