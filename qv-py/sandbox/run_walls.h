// The kernel's walls around one run, which the worker puts up for itself
// before it drops its capabilities: the kernel's out-of-memory killer takes
// the worker before the engine or any program of the user's, and the run's
// own PID namespace holds at most a few hundred tasks beyond its thread cap,
// so that no thread loop uses up the machine's process ids, and no file the
// run writes grows past its disk cap (the kernel ends the worker with
// SIGXFSZ, or answers EFBIG where the signal is ignored). The caps
// themselves are the engine's to watch (qv-py/run/run_caps.h); these walls
// only keep the machine safe between two looks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qv-py/protocol/worker_request.h"

namespace qv::sandbox {

// Best effort: a wall the process may not put up is left out.
void put_up_walls(const protocol::RunLimits& limits);

// The PID namespace's pid_max that holds at least `threads` tasks beside its
// first one and few more: past 300 the kernel hands out ids from 300 up only.
std::uint32_t namespace_pid_max(std::uint32_t threads);

// Whether the kernel (its release text, "6.18.44-...") keeps pid_max per PID
// namespace (Linux 6.14 on); before, it is the whole machine's.
bool pid_max_per_namespace(std::string_view release);

}  // namespace qv::sandbox
