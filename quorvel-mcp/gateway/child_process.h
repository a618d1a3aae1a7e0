// One started program whose handle kills it when dropped: the engine child
// never outlives the tool server's hold on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

#include "qv-sys/fd.h"
#include "qv-sys/spawn.h"

namespace qv::mcp::child {

class ChildProcess {
 public:
  struct Pipes {
    sys::Fd stdin_w, stdout_r, stderr_r;
  };

  // Starts the plan with its three standard streams on new pipes; the error
  // is the errno of the pipe or of the start.
  static std::expected<std::pair<ChildProcess, Pipes>, int> start(sys::SpawnPlan plan);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Whether it exited before the deadline (it is reaped then).
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  bool reap(int options);
  pid_t pid_ = -1;
};

}  // namespace qv::mcp::child
