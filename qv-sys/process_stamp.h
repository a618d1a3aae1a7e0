// A process's start stamp: with its id it names one process for the life of
// the machine's boot, so that a reused process id is not taken for its owner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace qv::sys {

// The start time of the process in clock ticks since boot (field 22 of
// /proc/<pid>/stat); none when no such process can be seen.
std::optional<std::uint64_t> process_start_stamp(pid_t pid);

// Whether a process of that id exists (one of another user included).
bool process_exists(pid_t pid);

// Whether the process that held `pid` at `when` (on the wall clock) has
// ended for certain: no process holds the id now, or the one that does
// started after `when`. A process whose start cannot be read is taken to live.
bool holder_gone(pid_t pid, std::chrono::system_clock::time_point when);

}  // namespace qv::sys
