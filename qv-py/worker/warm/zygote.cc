#include "qv-py/worker/warm/zygote.h"

#include <Python.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-py/protocol/warm_wire.h"
#include "qv-py/sandbox/run_walls.h"
#include "qv-py/sandbox/syscall_filter.h"
#include "qv-py/worker/inherited_fds.h"
#include "qv-py/worker/interpreter.h"
#include "qv-py/worker/worker_main.h"
#include "qv-sys/fd.h"
#include "qv-sys/os_error.h"
#include "qv-sys/unix_message.h"

namespace qv::worker {
namespace {

constexpr int kControl = 0;
constexpr std::string_view kWorkerRole = "--worker";

char* shown_role = nullptr;  // the zygote's argument on its command line
// A run's descriptors are moved above this first, out of the way of the
// numbers they are put at.
constexpr int kHandedFloor = 10;

// The numbered entries of a /proc folder of this process (its threads, or
// its descriptors without the one that lists them); nothing when unreadable.
std::optional<std::vector<int>> entries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (!dir) return std::nullopt;
  std::vector<int> numbers;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long n = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && n != ::dirfd(dir)) numbers.push_back(static_cast<int>(n));
  }
  ::closedir(dir);
  return numbers;
}

// A process is forked with one thread only, so that no lock a library's
// thread holds is copied held, and no pool believes in threads it lost.
std::optional<std::string> extra_threads() {
  auto threads = entries("/proc/self/task");
  if (!threads) return sys::failure_text("list the threads", errno);
  if (threads->size() != 1) return std::to_string(threads->size()) + " threads run in the start-up process";
  return std::nullopt;
}

// Nothing the imports opened may reach a run: only the standard three are open.
std::optional<std::string> extra_descriptors() {
  auto open = entries("/proc/self/fd");
  if (!open) return sys::failure_text("list the open descriptors", errno);
  for (int fd : *open)
    if (fd > 2) return "descriptor " + std::to_string(fd) + " is open in the start-up process";
  return std::nullopt;
}

bool send_ready(std::optional<std::string> refused) {
  return sys::send_message(kControl, protocol::encode(protocol::ZygoteReady{std::move(refused)})).has_value();
}

void send_report(int socket, const protocol::WarmReport& report, std::span<const int> fds = {}) {
  [[maybe_unused]] auto sent = sys::send_message(socket, protocol::encode(report), fds);
}

void send_refusal(int socket, const std::string& why) {
  protocol::WarmReport report;
  report.refused = why;
  send_report(socket, report);
}

// Signals as a freshly spawned worker has them: every one at its default,
// none blocked.
void default_signals() {
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The descriptors of one run, in the order WarmFork lists them.
struct Handed {
  sys::Fd report, in, out, err, audit, data;
};

std::optional<Handed> take(std::vector<sys::Fd> fds, const protocol::WarmFork& fork) {
  const std::size_t wanted = 4 + (fork.audit_fd ? 1 : 0) + (fork.data ? 1 : 0);
  if (fds.size() != wanted || (fork.audit_fd && *fork.audit_fd <= 2)) return std::nullopt;
  for (sys::Fd& fd : fds) {
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, kHandedFloor);
    if (moved < 0) return std::nullopt;
    fd.reset(moved);
  }
  Handed h;
  std::size_t at = 0;
  for (sys::Fd* slot : {&h.report, &h.in, &h.out, &h.err}) *slot = std::move(fds[at++]);
  if (fork.audit_fd) h.audit = std::move(fds[at++]);
  if (fork.data) h.data = std::move(fds[at++]);
  return h;
}

// The worker: its descriptors put where a spawned worker has them, then the
// interpreter told that it lives in a new process, then the run itself.
[[noreturn]] void become_worker(Handed& h, const protocol::WarmFork& fork, const protocol::ZygoteStart& start) {
  h.report.reset();
  bool placed = ::dup2(h.in.get(), 0) == 0 && ::dup2(h.out.get(), 1) == 1 && ::dup2(h.err.get(), 2) == 2;
  if (placed && fork.audit_fd) placed = ::dup2(h.audit.get(), *fork.audit_fd) == *fork.audit_fd;
  if (!placed) ::_exit(127);
  h.in.reset(), h.out.reset(), h.err.reset(), h.audit.reset();
  // A spawned worker leads its own process group; under bubblewrap it is in
  // the group of the namespace's first process.
  if (!start.bubblewrap) ::setpgid(0, 0);
  const std::size_t room = std::strlen(shown_role);
  std::memset(shown_role, 0, room);
  std::memcpy(shown_role, kWorkerRole.data(), std::min(room, kWorkerRole.size()));
  PyOS_AfterFork_Child();
  end_worker(serve_request(WarmOrigin{start.hash_seed, std::move(h.data)}));
}

// Hands the engine `target` (the process whose end ends the run's PID
// namespace), then waits for the worker's end, or kills the worker when the
// engine lets go of the run, and reports the worker's wait status.
[[noreturn]] void watch(pid_t worker, int target, int report) {
  sys::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, worker, 0)));
  const int attached[] = {target >= 0 ? target : pidfd.get()};
  if (!pidfd) {
    ::kill(worker, SIGKILL);
  } else {
    send_report(report, protocol::WarmReport{}, attached);
    for (;;) {
      pollfd watched[2] = {{pidfd.get(), POLLIN, 0}, {report, POLLIN | POLLRDHUP, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
      if (watched[0].revents) break;
      if (watched[1].revents) {
        ::kill(worker, SIGKILL);
        break;
      }
    }
  }
  int status = 0;
  while (::waitpid(worker, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(0);
  }
  protocol::WarmReport ended;
  ended.status = status;
  send_report(report, ended);
  ::_exit(0);
}

// The first process of the run's PID namespace under bubblewrap's layout:
// it leads the session, forks the worker and watches it.
[[noreturn]] void first_of_namespace(Handed& h, const protocol::WarmFork& fork, const protocol::ZygoteStart& start) {
  const int report = h.report.get();
  ::setsid();
  sys::Fd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  if (!self) {
    send_refusal(report, sys::failure_text("open the namespace's first process", errno));
    ::_exit(0);
  }
  const pid_t worker = ::fork();
  if (worker == 0) become_worker(h, fork, start);
  if (worker < 0) {
    send_refusal(report, sys::failure_text("fork the worker", errno));
    ::_exit(0);
  }
  h.in.reset(), h.out.reset(), h.err.reset(), h.audit.reset(), h.data.reset();
  watch(worker, self.get(), report);
}

// The leader: gives the run its own namespaces, environment and working
// folder and forks the first process of the new PID namespace, the worker
// itself, which it then watches. Under bubblewrap's layout the zygote forked
// the leader into the run's namespaces, so that it is that first process,
// which forks and watches the worker.
[[noreturn]] void lead(Handed h, const protocol::WarmFork& fork, const protocol::ZygoteStart& start) {
  const int report = h.report.get();
  default_signals();
  ::close(kControl);
  if (!start.bubblewrap && start.namespaces != 0 && ::unshare(static_cast<int>(start.namespaces)) != 0) {
    send_refusal(report, sys::failure_text("unshare the run's namespaces", errno));
    ::_exit(0);
  }
  ::clearenv();
  auto env = fork.env;
  if (start.bubblewrap) {
    std::erase_if(env, [](const auto& entry) { return entry.first == "PWD"; });
    env.emplace_back("PWD", fork.cwd);
  }
  for (const auto& [name, value] : env) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
      send_refusal(report, sys::failure_text("set " + name, errno));
      ::_exit(0);
    }
  }
  if (::chdir(fork.cwd.c_str()) != 0) {
    send_refusal(report, sys::failure_text("enter " + fork.cwd, errno));
    ::_exit(0);
  }
  if (start.bubblewrap) first_of_namespace(h, fork, start);
  const pid_t first = ::fork();
  if (first == 0) become_worker(h, fork, start);
  if (first < 0) {
    send_refusal(report, sys::failure_text("fork the worker", errno));
    ::_exit(0);
  }
  h.in.reset(), h.out.reset(), h.err.reset(), h.audit.reset(), h.data.reset();
  watch(first, -1, report);
}

// A fork whose child starts in new `namespaces`, the first process of its
// PID namespace: one copy of the zygote fewer than a leader that unshares
// and forks again. The raw call runs no fork handlers, which is sound only
// because the zygote has a single thread, and the child's C library still
// holds the zygote's thread id: the child calls nothing that reads it, and
// the worker it forks through fork() gets its own.
pid_t fork_into(std::int64_t namespaces) {
  return static_cast<pid_t>(
      ::syscall(SYS_clone, SIGCHLD | static_cast<unsigned long>(namespaces), nullptr, nullptr, nullptr, nullptr));
}

// One WarmFork from the control socket; false once the socket has ended.
bool serve_fork(const protocol::ZygoteStart& start) {
  auto got = sys::receive_message(kControl, protocol::kWarmMessageLimit);
  if (!got) return got.error() == EMSGSIZE;  // a message too long is dropped with its descriptors
  if (got->bytes.empty()) return false;
  auto fork = protocol::decode_warm_fork(got->bytes);
  const int report = got->fds.empty() ? -1 : got->fds.front().get();
  if (!fork) {
    if (report >= 0) send_refusal(report, "bad warm fork: " + fork.error());
    return true;
  }
  auto handed = take(std::move(got->fds), *fork);
  if (!handed) {
    if (report >= 0) send_refusal(report, "bad warm fork: the descriptors do not match the message");
    return true;
  }
  if (auto threads = extra_threads()) {
    send_refusal(handed->report.get(), *threads);
    return false;  // a zygote that grew a thread serves no run again
  }
  std::fflush(nullptr);
  PyOS_BeforeFork();
  const pid_t leader = start.bubblewrap ? fork_into(start.namespaces) : ::fork();
  if (leader == 0) lead(std::move(*handed), *fork, start);
  const int err = errno;
  PyOS_AfterFork_Parent();
  if (leader < 0)
    send_refusal(
        handed->report.get(),
        sys::failure_text(start.bubblewrap ? "fork the leader into the run's namespaces" : "fork the leader", err));
  return true;
}

}  // namespace

int zygote_main(char* role) {
  shown_role = role;
  // What the engine's own parent left open reaches no run.
  if (auto closed = close_inherited_fds({}); !closed) return 1;
  // Its runs inherit it: under pressure the kernel ends them before the engine.
  sandbox::put_up_walls({});
  auto first = sys::receive_message(kControl, protocol::kWarmMessageLimit);
  if (!first || first->bytes.empty()) return 1;
  auto start = protocol::decode_zygote_start(first->bytes);
  if (!start) return send_ready("bad start: " + start.error()), 1;
  // As a cold worker sets them before its interpreter starts.
  if (start->hash_seed) {
    const std::string seed = std::to_string(*start->hash_seed);
    ::setenv("PYTHONHASHSEED", seed.c_str(), 1);
    for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) ::setenv(name, "1", 1);
  }
  if (auto started = start_interpreter(start->python_executable); !started) return send_ready(started.error()), 1;
  if (auto imported = import_runtime(start->site_dirs); !imported) return send_ready(imported.error().message), 1;
  if (auto compiled = compile_bootstrap(); !compiled) return send_ready(compiled.error().message), 1;
  // Every run of a fenced backend loads the same filter; built once here.
  sandbox::prepare_worker_filter();
  if (auto unfit = extra_threads()) return send_ready(*unfit), 1;
  if (auto unfit = extra_descriptors()) return send_ready(*unfit), 1;
  // Set only now, so that the interpreter took every signal at its default:
  // leaders are reaped by the kernel.
  ::signal(SIGCHLD, SIG_IGN);
  if (!send_ready(std::nullopt)) return 1;
  while (serve_fork(*start)) {
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace qv::worker
