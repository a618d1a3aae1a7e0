#include "qv-py/run/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "qv-py/protocol/warm_wire.h"
#include "qv-py/run/folder_use.h"
#include "qv-py/run/tree_use.h"
#include "qv-py/run/warm/zygote_process.h"
#include "qv-sys/os_error.h"
#include "qv-sys/spawn.h"
#include "qv-sys/unix_message.h"

namespace qv::parent {

namespace {

constexpr auto kWatchEvery = std::chrono::milliseconds(50);
// Held this long, a worker is taken to do no more work.
constexpr auto kHeldFor = std::chrono::seconds(1);
// A folder that takes long to measure is measured less often, so that the
// watch costs at most about a twentieth of a core.
constexpr int kDiskSpanPerLookTime = 20;

int poll_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

void signal_fd(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// Writes without SIGPIPE: the signal is blocked on this thread for the call
// and a pending one is taken back.
ssize_t write_quietly(int fd, const char* data, std::size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data, n);
  int err = errno;
  if (w < 0 && err == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return w;
}

// What a run added on disk since its watch began: its folder's tree and the
// unnamed files its processes hold open on that folder's file system.
class DiskLook {
 public:
  DiskLook(std::filesystem::path folder, pid_t pid) : folder_(std::move(folder)), pid_(pid) {
    struct stat st;
    if (folder_.empty() || ::stat(folder_.c_str(), &st) != 0) {
      folder_.clear();
      return;
    }
    dev_ = st.st_dev;
    baseline_ = measure();
  }

  // Takes a look when one is due and says whether it did; a look's own time
  // sets when the next is due.
  bool due(std::chrono::steady_clock::time_point now) {
    if (folder_.empty() || now < next_) return false;
    const auto started = std::chrono::steady_clock::now();
    last_ = measure();
    const auto took = std::chrono::steady_clock::now() - started;
    next_ = started + std::max<std::chrono::steady_clock::duration>(kWatchEvery, took * kDiskSpanPerLookTime);
    return true;
  }
  std::uint64_t added() const { return last_ > baseline_ ? last_ - baseline_ : 0; }

 private:
  std::uint64_t measure() const { return folder_use(folder_) + unlinked_use(pid_, dev_); }

  std::filesystem::path folder_;
  pid_t pid_;
  dev_t dev_ = 0;
  std::uint64_t baseline_ = 0, last_ = 0;
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace

void ProcessTree::kill() const {
  if (!armed_) return;
  // One already gone is no error.
  if (worker_) ::syscall(SYS_pidfd_send_signal, worker_.get(), SIGKILL, nullptr, 0);
  else ::killpg(group_, SIGKILL);
}

struct Drain::State {
  sys::Fd stream;
  sys::Fd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::shared_ptr<Tail> tail;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

Drain::Drain(sys::Fd stream, std::shared_ptr<Tail> tail) : state_(std::make_shared<State>()) {
  state_->stream = std::move(stream);
  state_->tail = std::move(tail);
  thread_ = std::thread([s = state_] {
    char buf[8192];
    for (;;) {
      pollfd fds[2] = {{s->stream.get(), POLLIN, 0}, {s->stop.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN)) break;
      ssize_t n = ::read(s->stream.get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      s->tail->append(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    std::lock_guard lock(s->mu);
    s->done = true;
    s->cv.notify_all();
  });
}

void Drain::finish(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, deadline, [&] { return state_->done; });
  }
  signal_fd(state_->stop.get());
  if (thread_.joinable()) thread_.join();
}

Drain::~Drain() { finish(std::chrono::steady_clock::now()); }

namespace {

sys::SpawnPlan plan_for(const Command& c, int in, int out, int err) {
  sys::SpawnPlan plan = sys::SpawnPlan::command(c.program, c.args, c.env);
  plan.fds = {{in, 0}, {out, 1}, {err, 2}};
  if (c.audit_fd) plan.fds.emplace_back(*c.audit_fd, kAuditFd);
  plan.cwd = c.cwd;
  plan.new_process_group = true;
  plan.default_signals = true;  // the engine ignores SIGPIPE; the worker must not inherit that
  plan.keeps_mount_right = c.keeps_mount_right;
  return plan;
}

// The three pipes of a worker's standard streams.
struct Pipes {
  sys::Fd in_r, in_w, out_r, out_w, err_r, err_w;

  static std::expected<Pipes, int> make() {
    Pipes p;
    for (auto [r, w] : {std::pair{&p.in_r, &p.in_w}, std::pair{&p.out_r, &p.out_w}, std::pair{&p.err_r, &p.err_w}}) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
      r->reset(ends[0]);
      w->reset(ends[1]);
    }
    return p;
  }
};

// The worker's pid in this process's PID namespace, from its descriptor.
pid_t pid_of(int pidfd) {
  sys::Fd info(::open(("/proc/self/fdinfo/" + std::to_string(pidfd)).c_str(), O_RDONLY | O_CLOEXEC));
  char text[1024];
  const ssize_t n = info ? ::read(info.get(), text, sizeof text - 1) : -1;
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = std::strstr(text, "\nPid:");
  return at ? static_cast<pid_t>(std::strtol(at + 6, nullptr, 10)) : -1;
}

}  // namespace

void WorkerProcess::take_streams(sys::Fd in, sys::Fd out, sys::Fd err) {
  stdin_ = std::move(in);
  out_ = std::make_unique<Drain>(std::move(out), out_tail_);
  err_ = std::make_unique<Drain>(std::move(err), err_tail_);
}

std::expected<std::unique_ptr<WorkerProcess>, int> WorkerProcess::spawn(const Command& c) {
  auto pipes = Pipes::make();
  if (!pipes) return std::unexpected(pipes.error());
  sys::SpawnPlan plan = plan_for(c, pipes->in_r.get(), pipes->out_w.get(), pipes->err_w.get());
  // A PID namespace ends every process of the run with its worker, also one
  // that left the run's process group with setsid, and an IPC namespace
  // keeps it from other processes' System V objects. Where the machine gives
  // none, the process group is all there is.
  auto pid = sys::spawn_isolated(plan);
  if (!pid) return std::unexpected(pid.error().error);

  std::unique_ptr<WorkerProcess> w(new WorkerProcess());
  w->pid_ = *pid;
  w->tree_ = ProcessTree(*pid);
  ::setpgid(*pid, *pid);  // also here, so that a kill never misses the group
  // Without a process descriptor (an old kernel) the exit is polled.
  w->exit_watch_.reset(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  w->take_streams(std::move(pipes->in_w), std::move(pipes->out_r), std::move(pipes->err_r));
  return w;
}

std::expected<std::unique_ptr<WorkerProcess>, std::string> WorkerProcess::fork(warm::ZygoteProcess& zygote,
                                                                               const Command& c,
                                                                               std::optional<int> data) {
  auto pipes = Pipes::make();
  if (!pipes) return std::unexpected(sys::failure_text("make the worker's pipes", pipes.error()));
  protocol::WarmFork message;
  message.env = c.env;
  message.cwd = c.cwd;
  std::vector<int> fds = {pipes->in_r.get(), pipes->out_w.get(), pipes->err_w.get()};
  if (c.audit_fd) {
    message.audit_fd = kAuditFd;
    fds.push_back(*c.audit_fd);
  }
  if (data) {
    message.data = true;
    fds.push_back(*data);
  }
  auto forked = zygote.fork(message, fds);
  if (!forked) return std::unexpected(forked.error());

  std::unique_ptr<WorkerProcess> w(new WorkerProcess());
  w->pid_ = pid_of(forked->pidfd.get());
  w->tree_ = ProcessTree(std::move(forked->pidfd));
  w->exit_watch_ = std::move(forked->report);
  w->warm_ = true;
  w->take_streams(std::move(pipes->in_w), std::move(pipes->out_r), std::move(pipes->err_r));
  return w;
}

std::optional<int> WorkerProcess::reap(bool block) {
  if (reaped_) return status_;
  if (warm_) {
    pollfd ready{exit_watch_.get(), POLLIN, 0};
    if (!block && ::poll(&ready, 1, 0) == 0) return status_;
    auto got = sys::receive_message(exit_watch_.get(), protocol::kWarmMessageLimit);
    reaped_ = true;  // a leader that ended without a word leaves nothing to wait for
    if (got && !got->bytes.empty())
      if (auto report = protocol::decode_warm_report(got->bytes); report && report->status) status_ = report->status;
    return status_;
  }
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
    } else if (r < 0) {
      reaped_ = true;  // nothing left to wait for
    }
    return status_;
  }
}

Ending WorkerProcess::write_and_wait(const std::string& line, std::chrono::steady_clock::time_point deadline,
                                     const sys::CancelToken& token, const std::function<void()>& written,
                                     const Ticker& ticker, const std::optional<Watch>& watch_spec) {
  const int watch = exit_watch_.get();
  // Measured from its first process; a warm worker's pid may be unknown.
  const bool watched = pid_ > 0 && watch_spec.has_value();
  static const protocol::RunLimits kUncapped;
  const protocol::RunLimits& caps = watch_spec ? watch_spec->caps : kUncapped;
  auto next_look = std::chrono::steady_clock::now() + kWatchEvery;
  DiskLook disk(watched && caps.disk ? watch_spec->run_folder : std::filesystem::path(), pid_);
  // Since when the worker was seen held; max while it is not.
  auto held_since = std::chrono::steady_clock::time_point::max();
  auto over = [&]() -> bool {
    const TreeUse use = tree_use(pid_);
    const auto now = std::chrono::steady_clock::now();
    if (!use.stopped && !use.traced)
      held_since = std::chrono::steady_clock::time_point::max();
    else if (held_since == std::chrono::steady_clock::time_point::max())
      held_since = now;
    else if (now - held_since >= kHeldFor)
      held_ = use.traced ? Held::traced : Held::stopped;
    if (caps.memory && use.resident > *caps.memory) over_ = OverLimit{"memory", *caps.memory};
    else if (caps.threads && use.tasks > *caps.threads) over_ = OverLimit{"threads", *caps.threads};
    else if (caps.disk && disk.due(now) && disk.added() > *caps.disk)
      over_ = OverLimit{"disk", *caps.disk};
    return over_.has_value() || held_.has_value();
  };
  sys::Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto registration = token.on_cancel([fd = cancel.get()] { signal_fd(fd); });
  ::fcntl(stdin_.get(), F_SETFL, ::fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);

  std::size_t sent = 0;
  bool writing = true;
  std::optional<std::chrono::steady_clock::time_point> next_tick;
  auto stop_writing = [&] {
    writing = false;
    written();
    if (ticker.every.count() > 0) next_tick = std::chrono::steady_clock::now() + ticker.every;
  };
  std::minstd_rand order(std::random_device{}());
  for (;;) {
    std::vector<pollfd> fds;
    if (watch >= 0) fds.push_back({watch, POLLIN, 0});
    fds.push_back({cancel.get(), POLLIN, 0});
    if (writing) fds.push_back({stdin_.get(), POLLOUT, 0});
    int wait = watch >= 0 ? poll_ms(deadline) : std::min(poll_ms(deadline), 10);
    if (next_tick) wait = std::min(wait, poll_ms(*next_tick));
    if (watched) wait = std::min(wait, poll_ms(next_look));
    int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno != EINTR) return Ending::wait_failed;
    if (next_tick && std::chrono::steady_clock::now() >= *next_tick) {
      ticker.tick();
      *next_tick += ticker.every;
    }
    if (watched && std::chrono::steady_clock::now() >= next_look) {
      if (over()) return over_ ? Ending::over_limit : Ending::held;
      next_look = std::chrono::steady_clock::now() + kWatchEvery;
    }

    // Exit, time-out and cancellation, looked at in a random order.
    int checks[3] = {0, 1, 2};
    std::shuffle(std::begin(checks), std::end(checks), order);
    for (int check : checks) {
      if (check == 0) {
        bool ready = watch < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
        if (ready && reap(watch >= 0)) return Ending::exited;
        if (ready && reaped_) return Ending::wait_failed;
      } else if (check == 1) {
        if (std::chrono::steady_clock::now() >= deadline) return Ending::timed_out;
      } else if (token.cancelled()) {
        return Ending::cancelled;
      }
    }
    if (writing && (fds.back().revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write_quietly(stdin_.get(), line.data() + sent, line.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == line.size()) stop_writing();
    }
  }
}

std::optional<int> WorkerProcess::end() {
  tree_.kill();
  reap(true);
  tree_.kill();  // also ends whatever the worker left behind in its group
  tree_.clear();
  stdin_ = sys::Fd();
  return status_;
}

WorkerProcess::~WorkerProcess() {
  tree_.kill();
  if (pid_ > 0) reap(true);
}

}  // namespace qv::parent
