// The once-per-process sweep of the vault's run folders. A placed run's
// folder holds cut copies of held-back data, so one whose owner is gone must
// not stay: a `vr-` folder is kept while its lease names a live process (with
// the same start stamp, when the lease gives one); any other is removed once
// it is more than 600 s old, so that a folder still being made is never taken.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "qv-journal/chains/chain_file.h"

namespace qv::vault {

// {"pid":..,"start":..} (or [pid, start]) with white space only after it.
std::optional<shots::Lease> read_lease(std::string_view text);

// This process with its start stamp: a run folder's lease, which tells a
// reused process id from its owner.
shots::Lease run_lease();

// Whether the lease's process is alive and, when the lease has a start
// stamp, still the one that wrote it.
bool lease_holds(const shots::Lease& lease);

// Sweeps the run base. Every failure is ignored.
void sweep_run_folders(const std::filesystem::path& run_base);

}  // namespace qv::vault
