// The return side of the point-in-time check for one reference series: the
// ranks of its past returns per horizon, and the future quantities (targets)
// each column is compared with.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "qv-journal/ledger/reference_series.h"
#include "quorvel-engine/checks/pit/pit_frame.h"

namespace qv::checks::pit {

struct Target {
  std::vector<double> ranks;                 // over the sample
  std::optional<std::vector<double>> second;  // the forecast of a forecast window
  std::size_t horizon = 1;                   // rows
  std::size_t control = 0;                   // index into Basis::past
};

struct Basis {
  std::vector<Target> targets;
  std::vector<std::vector<double>> past;  // past-return ranks, one per horizon
  std::vector<bool> random_walk;          // per sample segment
  std::vector<std::size_t> gap;           // per sample segment, rows

  // values: the reference column in table row order.
  static std::expected<Basis, SkipReason> make(const std::vector<double>& values, data_identity::SeriesKind kind,
                                               const SampleFrame& frame, const Budget& budget);
};

}  // namespace qv::checks::pit
