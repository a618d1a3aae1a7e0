// The time index of a frame: nanoseconds since 1970-01-01, UTC instants when
// it has a zone, wall-clock readings when it has none.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qv-data/table/data_error.h"
#include "qv-data/time/tz.h"

namespace qv::frame {

struct Index {
  std::vector<std::int64_t> values;
  std::optional<Tz> tz;

  // Refuses the missing marker and, with a zone, a value whose wall-clock
  // reading leaves the 64-bit range; every other constructor keeps both.
  static DataResult<Index> make(std::vector<std::int64_t> values, std::optional<Tz> tz);

  std::vector<std::int64_t> walls() const;
  std::vector<std::int64_t> sorted_unique() const;
};

}  // namespace qv::frame
