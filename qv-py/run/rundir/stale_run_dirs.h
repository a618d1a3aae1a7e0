// Run folders ("quorvel-run-…", and the per-user base's "check-…" and
// others) that outlived their engine: one killed in the middle of a run
// leaves them, each with a copy of a project's Python files and what the
// strategy wrote. A live TempRunDir folder is leased: it holds a shared flock
// on it for as long as it exists, which ends with the process however it
// ends; every folder's name holds its engine's process id and making time.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qv::rundir {

// Younger folders may be between their making and their lease.
inline constexpr std::chrono::seconds kStaleRunDirAge{600};

// Removes each entry of `base` named "quorvel-run-…" that is a folder (not a
// link), owned by this user, last changed at least `age` ago and unleased.
// Failures leave the entry as it is.
void sweep_stale_run_dirs(const std::filesystem::path& base, std::chrono::seconds age = kStaleRunDirAge);

// Removes, whatever their age, the folders of `base` named
// "{kind}-{pid}-{ns since 1970}-{counter}" for one of `kinds` whose engine no
// longer runs (no process holds that id, or a younger one does), that are
// this user's, not links, and unleased. Gives the paths removed.
std::vector<std::filesystem::path> sweep_dead_engines_run_dirs(const std::filesystem::path& base,
                                                               std::initializer_list<std::string_view> kinds);

}  // namespace qv::rundir
