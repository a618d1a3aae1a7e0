// The settings of one pass of the look-ahead checks. verdict.checks and
// validate.report both use `CheckConfig{}`: 3 full runs, 20 cuts, 600 s a
// run, 3600 s the whole request, exact comparison.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::verdict_wire {

struct CheckConfig {
  std::optional<std::vector<std::uint32_t>> fixed_seeds;  // hash seeds instead of drawn ones
  std::optional<std::vector<std::uint64_t>> fixed_cuts;   // cut bars instead of drawn ones
  std::chrono::nanoseconds run_limit = std::chrono::seconds(600);
  std::chrono::nanoseconds budget = std::chrono::seconds(3600);  // replay included
  std::optional<std::chrono::nanoseconds> cut_run_limit;          // none: run_limit
  std::uint32_t full_runs = 3;
  // One cut in each twentieth of the history: a tenth holds a whole twentieth.
  std::uint32_t cut_count = 20;
  bool tolerant = false;  // which comparison decides; false: the exact one
};

}  // namespace qv::verdict_wire
