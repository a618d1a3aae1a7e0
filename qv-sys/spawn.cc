#include "qv-sys/spawn.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>

#include "qv-sys/fd.h"

namespace qv::sys {

namespace {

using Stage = SpawnError::Stage;

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// dup2 onto itself keeps close-on-exec; the copy must lose it.
bool move_to(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Moves a pipe end of the child's above every descriptor the plan puts in
// place, so that no dup2 of the plan closes it.
bool keep_above(Fd& fd, int highest) {
  if (fd.get() > highest) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, highest + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// Only async-signal-safe calls from here on.

// An ambient capability must be inheritable and permitted first. A failure
// leaves the child without it, which its confinement's own checks then find.
void keep_mount_right() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  data[CAP_TO_INDEX(CAP_SYS_ADMIN)].inheritable |= CAP_TO_MASK(CAP_SYS_ADMIN);
  if (::syscall(SYS_capset, &header, data) != 0) return;
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_ADMIN, 0, 0);
}
// Not instrumented by AddressSanitizer: a child sharing this process's
// memory runs it on a stack the sanitizer does not know as a thread's.
[[noreturn, gnu::no_sanitize_address]] void run_child(const SpawnPlan& plan, char* const* argv, char* const* envp,
                                                      int go, int report) {
  int err = ECHILD;  // the parent went away before it said go
  char ready = 1;
  if (go >= 0) {
    ready = 0;
    while (::read(go, &ready, 1) < 0 && errno == EINTR) {
    }
  }
  if (ready == 1) {
    if (go >= 0 && plan.keeps_mount_right) keep_mount_right();
    if (plan.new_process_group) ::setpgid(0, 0);
    if (plan.default_signals) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    bool placed = true;
    for (const auto& [from, to] : plan.fds) {
      if (!move_to(from, to)) {
        placed = false;
        break;
      }
    }
    if (placed && (plan.cwd.empty() || ::chdir(plan.cwd.c_str()) == 0)) ::execve(plan.program.c_str(), argv, envp);
    err = errno;
  }
  [[maybe_unused]] auto n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

// A child that shares this process's memory until its exec, as vfork gives:
// the kernel copies no page tables, and no page of this process is left to
// fault back in when it is next written.
struct SharedStart {
  const SpawnPlan* plan;
  char* const* argv;
  char* const* envp;
  int report;
  sigset_t mask;  // the starting thread's own, blocked around the clone
};

// A handler of this process must not run in the child, whose memory is this
// process's: every caught signal goes back to its default before the
// signals the parent blocked are let through.
[[gnu::no_sanitize_address]] int start_shared(void* arg) {
  const auto& start = *static_cast<const SharedStart*>(arg);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
  run_child(*start.plan, start.argv, start.envp, -1, start.report);
}

// The child's own stack while it shares this process's memory: what
// run_child and the sanitizers' frames need, and room to spare.
constexpr std::size_t kSharedStackBytes = std::size_t{256} << 10;

bool write_file(const std::string& path, const std::string& text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The child's own user keeps its ids inside the new user namespace.
bool map_ids(pid_t pid, uid_t uid, gid_t gid) {
  std::string proc = "/proc/" + std::to_string(pid);
  return write_file(proc + "/setgroups", "deny") &&
         write_file(proc + "/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         write_file(proc + "/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

SpawnPlan SpawnPlan::command(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env) {
  SpawnPlan plan;
  plan.program = program;
  plan.argv.push_back(program);
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  for (const auto& [name, value] : env) plan.env.push_back(name + "=" + value);
  return plan;
}

std::expected<pid_t, SpawnError> spawn(const SpawnPlan& plan) {
  auto failed = [](Stage stage, int err) { return std::unexpected(SpawnError{stage, err}); };
  std::vector<char*> argv = pointers(plan.argv);
  std::vector<char*> envp = pointers(plan.env);
  int highest = 2;
  for (const auto& placed : plan.fds) highest = std::max(highest, placed.second);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed(Stage::start, errno);
  Fd report_r(ends[0]), report_w(ends[1]);
  if (!keep_above(report_w, highest)) return failed(Stage::start, errno);
  // Inside a new user namespace the child waits until its ids are mapped.
  const bool with_user = plan.namespaces == SpawnPlan::Namespaces::isolated_in_user;
  Fd go_r, go_w;
  if (with_user) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return failed(Stage::start, errno);
    go_r.reset(ends[0]);
    go_w.reset(ends[1]);
    if (!keep_above(go_r, highest)) return failed(Stage::start, errno);
  }
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();

  unsigned long flags = SIGCHLD;
  if (plan.namespaces != SpawnPlan::Namespaces::none) flags |= CLONE_NEWPID | CLONE_NEWIPC;
  long pid;
  if (with_user) {
    // Fork-like, since this process maps the child's ids while it waits: no
    // new stack, the child runs on in a copy of this one.
    pid = ::syscall(SYS_clone, flags | CLONE_NEWUSER, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) run_child(plan, argv.data(), envp.data(), go_r.get(), report_w.get());
  } else {
    // This thread waits, with every signal blocked, until the child has
    // executed the program or given up.
    SharedStart start{&plan, argv.data(), envp.data(), report_w.get(), {}};
    auto stack = std::make_unique_for_overwrite<std::max_align_t[]>(kSharedStackBytes / sizeof(std::max_align_t));
    sigset_t all;
    sigfillset(&all);
    if (::pthread_sigmask(SIG_SETMASK, &all, &start.mask) != 0) return failed(Stage::start, EINVAL);
    pid = ::clone(start_shared, stack.get() + kSharedStackBytes / sizeof(std::max_align_t),
                  static_cast<int>(flags | CLONE_VM | CLONE_VFORK), &start);
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
    errno = err;
  }
  if (pid < 0) return failed(Stage::start, errno);
  go_r.reset();
  report_w.reset();
  const auto child = static_cast<pid_t>(pid);

  if (with_user) {
    if (!map_ids(child, uid, gid)) {
      const int err = errno;
      ::kill(child, SIGKILL);
      reap(child);
      return failed(Stage::start, err);
    }
    const char ready = 1;
    [[maybe_unused]] auto n = ::write(go_w.get(), &ready, 1);
    go_w.reset();
  }

  int err = 0;
  ssize_t got;
  while ((got = ::read(report_r.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return child;
  reap(child);
  return failed(Stage::exec, err);
}

std::expected<pid_t, SpawnError> spawn_isolated(SpawnPlan plan) {
  using Namespaces = SpawnPlan::Namespaces;
  std::vector<Namespaces> tries = {Namespaces::isolated_in_user};
  if (::geteuid() == 0) tries.insert(tries.begin(), Namespaces::isolated);
  for (Namespaces ns : tries) {
    plan.namespaces = ns;
    auto started = spawn(plan);
    if (started || started.error().stage == Stage::exec) return started;
  }
  plan.namespaces = Namespaces::none;
  return spawn(plan);
}

}  // namespace qv::sys
