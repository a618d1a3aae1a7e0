// What a run's processes use together, as the engine's /proc shows them:
// resident memory and tasks (threads, each process counting its own) of one
// process and of every process below it. Children are followed from each
// process's first thread, which is where a worker's helpers start theirs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace qv::parent {

struct TreeUse {
  std::uint64_t resident = 0;  // bytes
  std::uint64_t tasks = 0;
};

// Nothing for processes that are gone.
TreeUse tree_use(pid_t root);

// VmRSS and Threads of one /proc/<pid>/status text.
TreeUse status_use(std::string_view status);

}  // namespace qv::parent
