// Run folders ("quorvel-run-…") that outlived their engine: one killed in
// the middle of a run leaves them, each with a copy of a project's Python
// files. A live folder is leased: its TempRunDir holds a shared flock on it
// for as long as it exists, which ends with the process however it ends.
#pragma once

#include <chrono>
#include <filesystem>

namespace qv::rundir {

// Younger folders may be between their making and their lease.
inline constexpr std::chrono::seconds kStaleRunDirAge{600};

// Removes each entry of `base` named "quorvel-run-…" that is a folder (not a
// link), owned by this user, last changed at least `age` ago and unleased.
// Failures leave the entry as it is.
void sweep_stale_run_dirs(const std::filesystem::path& base, std::chrono::seconds age = kStaleRunDirAge);

}  // namespace qv::rundir
