// What a run's processes use together, as the engine's /proc shows them:
// resident memory and tasks (threads, each process counting its own) of one
// process and of every process below it, and whether any of them is held
// (stopped by a signal, or in a tracer's stop). Children are followed from
// each process's first thread, which is where a worker's helpers start theirs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::parent {

struct TreeUse {
  std::uint64_t resident = 0;  // bytes
  std::uint64_t tasks = 0;
  bool stopped = false;  // state T
  bool traced = false;   // state t
};

// Nothing for processes that are gone.
TreeUse tree_use(pid_t root);

// `root` and the processes below it, as far as 64 go.
std::vector<pid_t> tree_pids(pid_t root);

// VmRSS, Threads and State of one /proc/<pid>/status text.
TreeUse status_use(std::string_view status);

}  // namespace qv::parent
