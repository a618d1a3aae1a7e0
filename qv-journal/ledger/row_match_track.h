// Row matching, the bit track of a series: one bit per kept row saying
// whether the value lies above its local median, and one saying whether it
// is known. Zeros are not rows of a track. Work is counted, never timed:
// every step adds to a Work counter and callers stop at their Budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qv::row_match {

struct Work {
  std::uint64_t entries = 0, probes = 0, tries = 0, cells = 0, medians = 0;

  std::uint64_t sum() const { return entries + probes + tries + cells + medians; }
  void add(const Work& o) {
    entries += o.entries;
    probes += o.probes;
    tries += o.tries;
    cells += o.cells;
    medians += o.medians;
  }
};

// The refusal when a limit is passed: the counter and the limit it passed.
struct Bound {
  std::uint64_t count = 0;
  std::uint64_t limit = 0;
  bool operator==(const Bound&) const = default;
};

struct Budget {
  std::uint64_t entry_limit = 0;
  std::uint64_t work_limit = 0;
  Work work;

  // The first limit passed: entries, then the sum of all counters.
  std::optional<Bound> over() const;
};

// One lane of a track; one spare zero word so a window reads past the end.
struct Packed {
  std::vector<std::uint64_t> bits, known;
  std::size_t count = 0;
};

struct Track {
  std::vector<std::uint32_t> rows;
  std::vector<double> vals;  // NaN where the value is not finite
  std::vector<Packed> lanes;
  std::size_t lane_count = 1;

  // Nothing under 20 finite values or when all finite values are equal.
  static std::optional<Track> create(std::span<const double> values, std::size_t stride, Budget& budget);

  std::size_t size() const { return vals.size(); }
  // (above its median, known) of one position below size().
  std::pair<unsigned, unsigned> bit(std::size_t position) const;
  // 32 lane bits from the position on, and their known bits.
  std::pair<std::uint32_t, std::uint32_t> window(std::int64_t position) const;
  // Windows start at positions below size() - 31 * lanes.
  std::size_t windows() const;
};

}  // namespace qv::row_match
