#include "qv-sys/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qv-sys/fd.h"

namespace qv::sys {
namespace {

struct Pipe {
  Fd read, write;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) read.reset(ends[0]), write.reset(ends[1]);
  }
};

std::string read_all(int fd) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

int wait_status(pid_t pid) {
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs `script` under /bin/sh with the plan's other settings and gives what
// it printed on standard output.
std::string output_of(SpawnPlan plan, const std::string& script) {
  Pipe out;
  plan.program = "/bin/sh";
  plan.argv = {"sh", "-c", script};
  plan.fds.insert(plan.fds.begin(), {out.write.get(), 1});
  auto pid = spawn(plan);
  if (!pid) return "<spawn failed: " + std::to_string(pid.error().error) + ">";
  out.write.reset();
  std::string text = read_all(out.read.get());
  const int status = wait_status(*pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "<status " + std::to_string(status) + ">";
  return text;
}

TEST(Spawn, GivesTheProgramItsArgumentsEnvironmentFolderAndDescriptors) {
  Pipe extra;
  SpawnPlan plan;
  plan.env = {"GREETING=hello there", "PATH=/usr/bin:/bin"};
  plan.cwd = "/tmp";
  // A descriptor moved onto its own number loses close-on-exec as well.
  const int own = extra.write.get();
  plan.fds = {{own, own}};
  ::setenv("QV_SPAWN_PARENT_ONLY", "1", 1);  // the plan's environment is the whole of it
  const std::string script =
      "echo \"$0|$GREETING|$(pwd)|$#|${QV_SPAWN_PARENT_ONLY-unset}\"; echo side >&" + std::to_string(own);
  EXPECT_EQ(output_of(plan, script), "sh|hello there|/tmp|0|unset\n");
  ::unsetenv("QV_SPAWN_PARENT_ONLY");
  extra.write.reset();
  EXPECT_EQ(read_all(extra.read.get()), "side\n");
}

TEST(Spawn, SaysWhyTheChildCouldNotRun) {
  SpawnPlan missing = SpawnPlan::command("/nonexistent/program", {}, {});
  auto r = spawn(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, SpawnError::Stage::exec);
  EXPECT_EQ(r.error().error, ENOENT);

  SpawnPlan no_folder = SpawnPlan::command("/bin/true", {}, {});
  no_folder.cwd = "/nonexistent/folder";
  r = spawn(no_folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, SpawnError::Stage::exec);
  EXPECT_EQ(r.error().error, ENOENT);

  SpawnPlan bad_fd = SpawnPlan::command("/bin/true", {}, {});
  bad_fd.fds = {{987, 0}};
  r = spawn(bad_fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, SpawnError::Stage::exec);
  EXPECT_EQ(r.error().error, EBADF);
}

TEST(Spawn, CommandPutsTheProgramFirstAndJoinsTheEnvironment) {
  SpawnPlan plan = SpawnPlan::command("/bin/echo", {"a", "b c"}, {{"X", "1"}, {"EMPTY", ""}});
  EXPECT_EQ(plan.program, "/bin/echo");
  EXPECT_EQ(plan.argv, (std::vector<std::string>{"/bin/echo", "a", "b c"}));
  EXPECT_EQ(plan.env, (std::vector<std::string>{"X=1", "EMPTY="}));
}

// What /proc says of a child that runs cat on its own stat and status: its
// pid, its process group and its blocked and ignored signals.
struct ProcView {
  pid_t pid = -1;
  long group = -1;
  unsigned long long blocked = 0, ignored = 0;
};

ProcView view_of(SpawnPlan plan) {
  Pipe out;
  plan.program = "/bin/cat";
  plan.argv = {"cat", "/proc/self/stat", "/proc/self/status"};
  plan.fds = {{out.write.get(), 1}};
  ProcView view;
  auto pid = spawn(plan);
  if (!pid) return view;
  out.write.reset();
  const std::string text = read_all(out.read.get());
  wait_status(*pid);
  view.pid = *pid;
  // "pid (cat) state ppid pgrp ..."
  const auto close = text.find(") ");
  if (close != std::string::npos) {
    char state = 0;
    long ppid = 0;
    std::sscanf(text.c_str() + close + 2, "%c %ld %ld", &state, &ppid, &view.group);
  }
  auto field = [&](const char* name) {
    const auto at = text.find(name);
    return at == std::string::npos ? ~0ULL : std::stoull(text.substr(at + std::string(name).size(), 16), nullptr, 16);
  };
  view.blocked = field("SigBlk:\t");
  view.ignored = field("SigIgn:\t");
  return view;
}

// The child leads its own group and starts with no blocked signals and
// SIGPIPE at its default, however the starting thread has them.
TEST(Spawn, NewGroupAndDefaultSignals) {
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  const ProcView inherited = view_of(SpawnPlan{});
  SpawnPlan fresh;
  fresh.new_process_group = true;
  fresh.default_signals = true;
  const ProcView reset = view_of(fresh);
  // The starting thread gets back the mask it had: only SIGUSR1 more.
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
  EXPECT_EQ(sigismember(&after, SIGUSR2), sigismember(&old_mask, SIGUSR2));
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&old_mask, SIGTERM));

  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  const auto bit = [](int sig) { return 1ULL << (sig - 1); };
  ASSERT_GT(inherited.pid, 0);
  EXPECT_EQ(inherited.group, getpgrp());
  EXPECT_EQ(inherited.blocked & bit(SIGUSR1), bit(SIGUSR1));
  EXPECT_EQ(inherited.ignored & bit(SIGPIPE), bit(SIGPIPE));
  ASSERT_GT(reset.pid, 0);
  EXPECT_EQ(reset.group, reset.pid);
  EXPECT_EQ(reset.blocked, 0u);
  EXPECT_EQ(reset.ignored & bit(SIGPIPE), 0u);
}

// Children started from many threads at once, each with its own pipe and
// arguments, all run their own program and say their own words.
TEST(Spawn, ManyThreadsStartTheirOwnChildrenAtOnce) {
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::string> said(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &said] {
      for (int i = 0; i < kEach; ++i) {
        SpawnPlan plan;
        plan.env = {"WORD=" + std::to_string(t * kEach + i)};
        said[t * kEach + i] = output_of(plan, "echo $WORD");
      }
    });
  for (auto& thread : threads) thread.join();
  for (int n = 0; n < kThreads * kEach; ++n) EXPECT_EQ(said[n], std::to_string(n) + "\n");
}

// What the child says of itself: its pid, its ids, and whether its IPC
// namespace is the test's own.
std::string spawned_self(SpawnPlan plan, std::expected<pid_t, SpawnError> (*start)(SpawnPlan)) {
  Pipe out;
  plan.program = "/bin/sh";
  plan.argv = {"sh", "-c",
               "echo \"$$ $(id -u) $(id -g) $([ \"$(readlink /proc/self/ns/ipc)\" = \"$TEST_IPC\" ] && echo shared || "
               "echo own)\""};
  plan.env = {"PATH=/usr/bin:/bin", "TEST_IPC=" + std::filesystem::read_symlink("/proc/self/ns/ipc").string()};
  plan.fds = {{out.write.get(), 1}};
  auto pid = start(std::move(plan));
  if (!pid) return "not started at stage " + std::to_string(static_cast<int>(pid.error().stage));
  out.write.reset();
  std::string said = read_all(out.read.get());
  return wait_status(*pid) == 0 ? said : "failed: " + said;
}

// Where the machine gives the namespaces, the child is their first process,
// has IPC objects of its own and keeps its user's ids; where it does not, no
// child ran. The tries of spawn_isolated find what the machine gives.
TEST(Spawn, NamespacesMakeTheChildTheirFirstProcess) {
  const std::string isolated = "1 " + std::to_string(getuid()) + " " + std::to_string(getgid()) + " own\n";
  for (auto ns : {SpawnPlan::Namespaces::isolated, SpawnPlan::Namespaces::isolated_in_user}) {
    SpawnPlan plan;
    plan.namespaces = ns;
    std::string said = spawned_self(plan, [](SpawnPlan p) { return spawn(p); });
    if (said != "not started at stage 0") {
      EXPECT_EQ(said, isolated);
    }
  }
  EXPECT_EQ(spawned_self(SpawnPlan{}, spawn_isolated), isolated);
}

}  // namespace
}  // namespace qv::sys
