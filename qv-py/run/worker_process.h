// One worker process of a run: started in its own process group with piped
// standard streams (spawned, or forked warm from a zygote), fed its request
// line and waited for under the run's time-out and cancellation, its outputs
// drained into tails. Whatever ends the run, the whole process group (a warm
// worker's whole PID namespace) is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv-sys/fd.h"
#include "qv-py/protocol/worker_request.h"
#include "qv-py/run/tail.h"
#include "qv-sys/cancel.h"

namespace qv::warm {
class ZygoteProcess;
}

namespace qv::parent {

struct Command {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // the whole environment
  std::string cwd;
  // A descriptor of the engine handed to the worker as its descriptor
  // kAuditFd; only this child gets it, since the engine's copy stays
  // close-on-exec.
  std::optional<int> audit_fd;
  // sys::SpawnPlan::keeps_mount_right, for a worker fenced by Landlock alone.
  bool keeps_mount_right = false;
};

inline constexpr int kAuditFd = 3;

// The worker's process group, or a warm worker through its descriptor (the
// first process of its PID namespace, whose end ends all the namespace
// holds); killed with SIGKILL when dropped while armed.
class ProcessTree {
 public:
  ProcessTree() = default;
  explicit ProcessTree(pid_t group) : group_(group), armed_(true) {}
  explicit ProcessTree(sys::Fd worker) : worker_(std::move(worker)), armed_(true) {}
  ProcessTree(ProcessTree&& o) noexcept
      : group_(o.group_), worker_(std::move(o.worker_)), armed_(std::exchange(o.armed_, false)) {}
  ProcessTree& operator=(ProcessTree&& o) noexcept {
    if (this != &o) {
      kill();
      group_ = o.group_;
      worker_ = std::move(o.worker_);
      armed_ = std::exchange(o.armed_, false);
    }
    return *this;
  }
  ~ProcessTree() { kill(); }
  void kill() const;
  void clear() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  pid_t group_ = 0;
  sys::Fd worker_;
  bool armed_ = false;
};

// Reads one stream into its tail on a thread of its own until the stream
// ends or it is told to stop.
class Drain {
 public:
  Drain(sys::Fd stream, std::shared_ptr<Tail> tail);
  ~Drain();
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  // Waits until the stream ended or the deadline passed; then stops the thread.
  void finish(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

enum class Ending { exited, timed_out, cancelled, wait_failed, over_limit, held };

// A cap the run went over: "memory" or "disk" (bytes) or "threads", and the cap.
struct OverLimit {
  std::string limit;
  std::uint64_t cap = 0;
};

// How a worker that does no work was held: stopped by a signal, or by a tracer.
enum class Held { stopped, traced };

// What a run's processes are watched for while it runs: its caps, and what it
// adds to its run folder (unwatched when empty).
struct Watch {
  protocol::RunLimits caps;
  std::filesystem::path run_folder;
};

// What runs every `every` while a worker runs (nothing when `every` is 0).
struct Ticker {
  std::chrono::milliseconds every{0};
  std::function<void()> tick;
};

class WorkerProcess {
 public:
  // The error is the spawn's errno.
  static std::expected<std::unique_ptr<WorkerProcess>, int> spawn(const Command& command);
  // The same worker forked from `zygote` (its program and arguments are the
  // zygote's), with `data` handed to it open; the error says why the zygote
  // gave none.
  static std::expected<std::unique_ptr<WorkerProcess>, std::string> fork(warm::ZygoteProcess& zygote,
                                                                         const Command& command,
                                                                         std::optional<int> data);
  ~WorkerProcess();

  // Writes `line` to standard input while waiting for the first of: the
  // worker's exit, the deadline, the token. A write error is ignored (the
  // exit status tells); standard input stays open until the worker ended.
  // `written` runs once the whole line is in the pipe (or was abandoned);
  // the ticker's tick runs each period after that, until the wait ends.
  // With a watch, every 50 ms the worker's processes are measured against
  // its caps, and what they added to the run folder since the wait began
  // (with the files they hold open unnamed) against its disk cap, at longer
  // spans where the folder takes long to measure; over one, the wait ends
  // with Ending::over_limit (see over_limit()). A worker seen stopped or
  // traced for a second ends it with Ending::held (see held()).
  Ending write_and_wait(const std::string& line, std::chrono::steady_clock::time_point deadline,
                        const sys::CancelToken& token, const std::function<void()>& written, const Ticker& ticker = {},
                        const std::optional<Watch>& watch = std::nullopt);
  const std::optional<OverLimit>& over_limit() const { return over_; }
  std::optional<Held> held() const { return held_; }

  // Kills the group, reaps the worker if it still runs, closes standard
  // input and gives the raw wait status, if any.
  std::optional<int> end();

  std::shared_ptr<Tail> out_tail() const { return out_tail_; }
  std::shared_ptr<Tail> err_tail() const { return err_tail_; }
  Drain& out_drain() { return *out_; }
  Drain& err_drain() { return *err_; }
  pid_t pid() const { return pid_; }

 private:
  WorkerProcess() = default;
  std::optional<int> reap(bool block);

  void take_streams(sys::Fd in, sys::Fd out, sys::Fd err);

  pid_t pid_ = -1;
  ProcessTree tree_;
  // Readable at the worker's end: its pidfd, or a warm worker's report
  // socket, on which its leader then sends the wait status.
  sys::Fd exit_watch_;
  bool warm_ = false;
  sys::Fd stdin_;
  std::optional<int> status_;
  bool reaped_ = false;
  std::optional<OverLimit> over_;
  std::optional<Held> held_;
  std::shared_ptr<Tail> out_tail_ = std::make_shared<Tail>();
  std::shared_ptr<Tail> err_tail_ = std::make_shared<Tail>();
  std::unique_ptr<Drain> out_;
  std::unique_ptr<Drain> err_;
};

}  // namespace qv::parent
