#include "qv-py/run/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <random>

namespace qv::parent {

namespace {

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

}  // namespace

void ProcessTree::kill() const {
  if (armed_) ::killpg(group_, SIGKILL);  // a group already gone is no error
}

struct Drain::State {
  beneath::Fd stream;
  beneath::Fd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::shared_ptr<Tail> tail;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

Drain::Drain(beneath::Fd stream, std::shared_ptr<Tail> tail) : state_(std::make_shared<State>()) {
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

struct ChildStreams {
  int in, out, err;
  std::optional<int> audit;
};

// Everything a child needs, built before it is started: after the start, in
// a process with threads, only async-signal-safe calls are sound.
struct ExecPlan {
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  explicit ExecPlan(const Command& c) {
    for (const auto& [k, v] : c.env) env_text.push_back(k + "=" + v);
    argv.push_back(const_cast<char*>(c.program.c_str()));
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

std::expected<pid_t, int> spawn_plain(const Command& c, ExecPlan& plan, const ChildStreams& fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 in the child clears close-on-exec on the copies only.
  posix_spawn_file_actions_adddup2(&actions, fds.in, 0);
  posix_spawn_file_actions_adddup2(&actions, fds.out, 1);
  posix_spawn_file_actions_adddup2(&actions, fds.err, 2);
  if (fds.audit) posix_spawn_file_actions_adddup2(&actions, *fds.audit, kAuditFd);
  if (!c.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);  // the leader of a new process group
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the engine ignores it; the worker must not inherit that
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, c.program.c_str(), &actions, &attr, plan.argv.data(), plan.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// dup2 onto itself keeps close-on-exec; the copy must lose it.
bool move_to(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

[[noreturn]] void exec_in_namespace(const Command& c, ExecPlan& plan, const ChildStreams& fds, int go, int report) {
  char ready = 0;
  while (::read(go, &ready, 1) < 0 && errno == EINTR) {
  }
  int err = ECHILD;
  if (ready == 1) {
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (move_to(fds.in, 0) && move_to(fds.out, 1) && move_to(fds.err, 2) &&
        (!fds.audit || move_to(*fds.audit, kAuditFd)) && (c.cwd.empty() || ::chdir(c.cwd.c_str()) == 0))
      ::execve(c.program.c_str(), plan.argv.data(), plan.envp.data());
    err = errno;
  }
  [[maybe_unused]] auto n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

bool write_file(const std::string& path, const std::string& text) {
  beneath::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The child's own user keeps its ids inside the new user namespace.
bool map_ids(pid_t pid, uid_t uid, gid_t gid) {
  std::string proc = "/proc/" + std::to_string(pid);
  return write_file(proc + "/setgroups", "deny") && write_file(proc + "/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         write_file(proc + "/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

struct NamespaceSpawn {
  enum class Outcome { started, failed, unsupported } outcome;
  pid_t pid = -1;
  int error = 0;
};

// Starts the worker as the first process of a PID namespace of its own, in
// a user namespace of its own where the engine may not make one alone.
NamespaceSpawn spawn_in_namespace(const Command& c, ExecPlan& plan, const ChildStreams& fds, bool with_user) {
  int go[2], report[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return {NamespaceSpawn::Outcome::unsupported};
  beneath::Fd go_r(go[0]), go_w(go[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return {NamespaceSpawn::Outcome::unsupported};
  beneath::Fd report_r(report[0]), report_w(report[1]);
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  unsigned long flags = CLONE_NEWPID | SIGCHLD | (with_user ? CLONE_NEWUSER : 0);
  // Fork-like: no new stack, the child runs on in a copy of this one.
  long pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
  if (pid == 0) exec_in_namespace(c, plan, fds, go_r.get(), report_w.get());
  if (pid < 0) return {NamespaceSpawn::Outcome::unsupported};
  go_r = beneath::Fd();
  report_w = beneath::Fd();
  auto child = static_cast<pid_t>(pid);
  if (with_user && !map_ids(child, uid, gid)) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {NamespaceSpawn::Outcome::unsupported};
  }
  const char ready = 1;
  [[maybe_unused]] auto n = ::write(go_w.get(), &ready, 1);
  go_w = beneath::Fd();
  int err = 0;
  ssize_t got;
  while ((got = ::read(report_r.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return {NamespaceSpawn::Outcome::started, child};
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {NamespaceSpawn::Outcome::failed, -1, err};
}

}  // namespace

std::expected<std::unique_ptr<WorkerProcess>, int> WorkerProcess::spawn(const Command& c) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno);
  beneath::Fd in_r(in[0]), in_w(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  beneath::Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
  beneath::Fd err_r(err[0]), err_w(err[1]);

  ExecPlan plan(c);
  ChildStreams fds{in_r.get(), out_w.get(), err_w.get(), c.audit_fd};
  // A PID namespace ends every process of the run with its worker, also one
  // that left the run's process group with setsid. Where the machine gives
  // none, the process group is all there is.
  // Root makes a PID namespace alone; anyone else, or root without the
  // right to, inside a user namespace of the worker's own.
  std::vector<bool> tries = {true};
  if (::geteuid() == 0) tries.insert(tries.begin(), false);
  std::optional<pid_t> pid;
  for (bool with_user : tries) {
    NamespaceSpawn tried = spawn_in_namespace(c, plan, fds, with_user);
    if (tried.outcome == NamespaceSpawn::Outcome::failed) return std::unexpected(tried.error);
    if (tried.outcome == NamespaceSpawn::Outcome::started) {
      pid = tried.pid;
      break;
    }
  }
  if (!pid) {
    auto plain = spawn_plain(c, plan, fds);
    if (!plain) return std::unexpected(plain.error());
    pid = *plain;
  }

  std::unique_ptr<WorkerProcess> w(new WorkerProcess());
  w->pid_ = *pid;
  w->tree_ = ProcessTree(*pid);
  ::setpgid(*pid, *pid);  // also here, so that a kill never misses the group
  w->stdin_ = std::move(in_w);
  w->out_ = std::make_unique<Drain>(std::move(out_r), w->out_tail_);
  w->err_ = std::make_unique<Drain>(std::move(err_r), w->err_tail_);
  return w;
}

std::optional<int> WorkerProcess::reap(bool block) {
  if (reaped_) return status_;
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
                                     const sys::CancelToken& token, const std::function<void()>& written) {
  beneath::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  beneath::Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto registration = token.on_cancel([fd = cancel.get()] { signal_fd(fd); });
  ::fcntl(stdin_.get(), F_SETFL, ::fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);

  std::size_t sent = 0;
  bool writing = true;
  auto stop_writing = [&] {
    writing = false;
    written();
  };
  std::minstd_rand order(std::random_device{}());
  for (;;) {
    std::vector<pollfd> fds;
    if (pidfd.get() >= 0) fds.push_back({pidfd.get(), POLLIN, 0});
    fds.push_back({cancel.get(), POLLIN, 0});
    if (writing) fds.push_back({stdin_.get(), POLLOUT, 0});
    // Without a process descriptor (an old kernel) the exit is polled.
    int wait = pidfd.get() >= 0 ? poll_ms(deadline) : std::min(poll_ms(deadline), 10);
    int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno != EINTR) return Ending::wait_failed;

    // Exit, time-out and cancellation, looked at in a random order.
    int checks[3] = {0, 1, 2};
    std::shuffle(std::begin(checks), std::end(checks), order);
    for (int check : checks) {
      if (check == 0) {
        bool ready = pidfd.get() < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
        if (ready && reap(pidfd.get() >= 0)) return Ending::exited;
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
  stdin_ = beneath::Fd();
  return status_;
}

WorkerProcess::~WorkerProcess() {
  tree_.kill();
  if (pid_ > 0) reap(true);
}

}  // namespace qv::parent
