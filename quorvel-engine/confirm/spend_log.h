// The confirm spend log entry of a spent shot: one `confirm_spend` line in
// the per-user `confirms` chain, written beside the request, which does not
// wait for it. A line that cannot be written is never silent: standard error
// says why and the loss is counted as a ledger gap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qv-sys/blocking_pool.h"
#include "qv-sys/task_tracker.h"

namespace qv::shot {

// Spawns the record on the pool, counted by the tracker so that shutdown
// waits for it; returns at once.
void log_confirm_spend(sys::TaskTracker& tracker, sys::BlockingPool& pool, std::string idea_id,
                       std::uint64_t trials_counted, std::uint64_t idea_tries);

// Appends the line under the base folder; none when written, else the
// reason word: no_base, io, busy, unsafe, too_large or invalid.
std::optional<std::string> record_confirm_spend(const std::optional<std::filesystem::path>& base,
                                                const std::string& idea_id, std::uint64_t trials_counted,
                                                std::uint64_t idea_tries);

// "confirms_log: not recorded: <reason>" on standard error, and one more
// confirms gap (in memory only without a base folder).
void count_lost_spend(const std::optional<std::filesystem::path>& base, const std::string& reason);

// The gap key the lost lines are counted under.
std::string confirms_gap_key(const std::optional<std::filesystem::path>& base);

}  // namespace qv::shot
