// The shared context of one point-in-time check: the rows sorted by group and
// time, their group runs, and the sample drawn from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "qv-sys/cancel.h"
#include "quorvel-engine/checks/pit/pit_outcome.h"
#include "quorvel-engine/checks/pit/pit_stats.h"

namespace qv::checks::pit {

struct SampleFrame {
  std::vector<std::size_t> order;    // row indices sorted by (group, time)
  Runs group_segments;               // runs of one group in `order`
  std::vector<std::size_t> samples;  // positions in `order`
  Runs sample_segments;              // runs of sample indices of one group
  double rows_per_sample = 1;
  std::size_t min_segment = 30;
};

// The budget and the cancellation token, polled between pieces of work.
struct Budget {
  const sys::CancelToken& cancel;
  std::chrono::steady_clock::time_point start;
  // reason 7 or 6 once the request is cancelled or 60 seconds have passed.
  std::optional<SkipReason> spent() const;
};

// Values of a row-ordered series at the sample positions.
std::vector<double> at_samples(const std::vector<double>& by_position, const SampleFrame& frame);

}  // namespace qv::checks::pit
