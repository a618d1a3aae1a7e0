// Batch same-data verdicts: for many visible parts against all series of a
// dataset, exactly the answers and correlations of data_identity::verdict_in,
// computed once per shared time grid. Members whose time indexes agree where
// they overlap share one time base; each member is laid onto a base once,
// its difference orders are sorted once, and the ranks of a window are kept
// for every partner that meets the same range. Pure; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv-journal/ledger/value_groups.h"

namespace qv::data_identity::batch {

struct Bases {
  std::vector<std::vector<std::int64_t>> bases;
  std::vector<std::optional<std::size_t>> of;  // each input's base; none when empty
};

// Joins every ascending time list to the first base it agrees with on their
// common span, or starts a new base.
Bases bases(std::span<const std::span<const std::int64_t>> lists);

// A difference list with the order of its finite values and running counts
// of its missing ones.
struct Seq {
  std::vector<double> diffs;
  std::vector<std::uint32_t> order;    // finite positions by value, stable
  std::vector<std::uint32_t> missing;  // missing[i]: non-finite among the first i

  static Seq create(std::vector<double> diffs);
  bool complete(std::size_t start, std::size_t length) const { return missing[start] == missing[start + length]; }
  // The positions of the order inside the window, still in value order.
  std::vector<std::uint32_t> along(std::size_t start, std::size_t length) const;
};

// Average ranks of a complete window minus their mean, and their sum of squares.
struct Centred {
  std::vector<double> ranks;
  double squares = 0;
};

Centred centred_along(std::span<const double> diffs, std::span<const std::uint32_t> in_value_order, std::size_t start,
                      std::size_t length);

// The whole window, without its first value, without its last.
struct Cuts {
  std::optional<Centred> whole, drop_first, drop_last;
};

Cuts cuts(const Seq& seq, std::size_t start, std::size_t length);

class Ctx {
 public:
  Ctx(std::span<const Visible> parts, std::span<const Series> series, std::vector<Window> windows);

  // One answer per requested part, in the order asked.
  std::vector<VerdictIn> verdicts_of(std::span<const std::size_t> parts) const;

 private:
  std::span<const Visible> parts_;
  std::span<const Series> series_;
  std::vector<Window> windows_;
  std::vector<std::int64_t> part_steps_, series_steps_;
  Bases part_bases_, series_bases_;
};

}  // namespace qv::data_identity::batch
