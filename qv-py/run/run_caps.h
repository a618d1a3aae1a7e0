// The caps every strategy worker runs under, the same for each run of the
// process: resident memory, threads (with the processes of the run), and
// the disk space its files take.
// The engine watches each run against them (worker_process.h) and stops one
// that goes over with a resource_limit error; the worker walls itself in
// where the kernel lets it (qv-py/sandbox/run_walls.h).
//
// Memory: the workers' memory budget, 40 % of MemTotal (warm_limits.h; the
// budget the engine leases side-by-side runs from), so that one run alone
// may take what all runs together are planned for; none where /proc/meminfo
// gives no budget. Threads: 256, or 16 a core where that is more. Disk: what
// the run adds to its folder, 1 GiB, more than twice the largest weights file
// a run may hand back (50,000,000 cells of 8 bytes), so that the runs side by
// side leave the disk that also holds the journals usable.
// QUORVEL_RUN_MEMORY_MIB, QUORVEL_RUN_THREADS and QUORVEL_RUN_DISK_MIB, whole
// numbers from 1, set them instead; another value is ignored, said once on
// standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv-py/protocol/worker_request.h"

namespace qv::parent {

inline constexpr const char* kMemorySetting = "QUORVEL_RUN_MEMORY_MIB";
inline constexpr const char* kThreadsSetting = "QUORVEL_RUN_THREADS";
inline constexpr const char* kDiskSetting = "QUORVEL_RUN_DISK_MIB";
inline constexpr std::uint64_t kDefaultDiskCap = 1ULL << 30;

// This process's caps, read once.
const protocol::RunLimits& run_caps();

// The caps from the machine's memory budget (bytes), its cores and the
// three settings (null when unset); `said` gets a line per setting ignored.
protocol::RunLimits caps_from(std::uint64_t memory_budget, std::size_t cores, const char* memory_setting,
                              const char* threads_setting, const char* disk_setting, std::string& said);

}  // namespace qv::parent
