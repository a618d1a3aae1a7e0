// WarmLimits: the memory budget that the worker budget and the run caps
// share, 40% of the machine's memory. Only the defaults are built: the warm
// pool (qv-py/run/warm/warm_pool.h) sizes its zygotes itself and reads none
// of the count, wait or pinning members.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::warm {

struct WarmLimits {
  std::optional<std::uint64_t> override_count;
  std::uint64_t count = 0;
  std::chrono::seconds wait{30};
  std::uint64_t memory_budget = 0;  // bytes
  bool pinned = false;
  bool forced = false;

  // With the budget read from /proc/meminfo.
  static WarmLimits defaults();
};

// 40% of MemTotal (kibibytes, an optional "+" and digits only, below 2^54),
// as (kB × 1024 / 100) × 40; 0 when the text has no such line.
std::uint64_t memory_budget(std::optional<std::string_view> meminfo);

}  // namespace qv::warm
