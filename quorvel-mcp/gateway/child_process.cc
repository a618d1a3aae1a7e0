/*
 * Starts a program with its standard streams on pipes and ties its life to a handle. start gives
 * the caller the parent's pipe ends, wait_until polls for an exit, and the destructor kills and
 * reaps what still runs. All of them go by pid_, where -1 means there is nothing to wait for.
 */
#include "quorvel-mcp/gateway/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace qv::mcp::child {
namespace {

std::expected<std::pair<sys::Fd, sys::Fd>, int> pipe_pair() {
  int fds[2];
  // Without O_CLOEXEC, another program started meanwhile could inherit an end and hold the pipe
  // open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair{sys::Fd(fds[0]), sys::Fd(fds[1])};
}

}  // namespace

std::expected<std::pair<ChildProcess, ChildProcess::Pipes>, int> ChildProcess::start(sys::SpawnPlan plan) {
  auto in = pipe_pair();
  if (!in) return std::unexpected(in.error());
  auto out = pipe_pair();
  if (!out) return std::unexpected(out.error());
  auto err = pipe_pair();
  if (!err) return std::unexpected(err.error());
  plan.fds = {{in->first.get(), 0}, {out->second.get(), 1}, {err->second.get(), 2}};
  auto pid = sys::spawn(plan);
  if (!pid) return std::unexpected(pid.error().error);
  return std::pair{ChildProcess(*pid),
                   Pipes{std::move(in->second), std::move(out->first), std::move(err->first)}};
}

// The source is left with -1, so its destructor kills nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(0);
}

bool ChildProcess::reap(int options) {
  while (true) {
    const pid_t r = ::waitpid(pid_, nullptr, options);
    // Errors other than EINTR also clear pid_, so a number the system may reuse is not signalled
    // later.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      return true;
    }
    if (r == 0) return false;
  }
}

bool ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  while (pid_ > 0) {
    // Checked before the clock, so even a past deadline gets one look.
    if (reap(WNOHANG)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qv::mcp::child
