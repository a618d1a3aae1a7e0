// The once-per-process sweep of the vault's run folders. A placed run's
// folder holds cut copies of held-back data, so one whose owner is gone must
// not stay: a `vr-` folder is kept while its lease names a live process (with
// the same start stamp, when the lease gives one); any other is removed once
// it is more than 600 s old, so that a folder still being made is never taken.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace qv::vault {

// The owner of a run folder: process id and its start stamp (0: not given).
struct Lease {
  pid_t pid = 0;
  std::uint64_t start = 0;
};

// {"pid":..,"start":..} (or [pid, start]) with white space only after it.
std::optional<Lease> read_lease(std::string_view text);

// This process's lease.
Lease current_lease();

// Whether the lease's process is alive and is the one that wrote it.
bool lease_holds(const Lease& lease);

// Sweeps the run base. Every failure is ignored.
void sweep_run_folders(const std::filesystem::path& run_base);

}  // namespace qv::vault
