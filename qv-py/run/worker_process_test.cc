// A worker's stray processes end with it, also those that left its process
// group with setsid: as this user and as one without privileges.
#include "qv-py/run/worker_process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "qv-py/run/sleepers_fixture.h"
#include "testing/cc/sandbox_required.h"
#include "testing/cc/unprivileged.h"

namespace qv::parent {
namespace {

namespace fs = std::filesystem;

// Starts a shell that leaves `sleep <marker>` behind in a session of its own
// and waits; ends the worker once the sleeper runs. "" when nothing outlived it.
std::string setsid_child_outlives(const std::string& marker) {
  Command c{fs::canonical("/bin/sh").string(), {"-c", "setsid sleep " + marker + " & wait"}, {{"PATH", "/usr/bin:/bin"}},
            "/", std::nullopt};
  auto worker = WorkerProcess::spawn(c);
  if (!worker) return "spawn failed: " + std::to_string(worker.error());
  if (!testing::eventually([&] { return !testing::live_sleepers(marker).empty(); })) return "the child never started";
  (*worker)->end();
  bool gone = testing::eventually([&] { return testing::live_sleepers(marker).empty(); });
  for (pid_t left : testing::live_sleepers(marker)) ::kill(left, SIGKILL);
  return gone ? "" : "a setsid child outlived its worker";
}

// Whether this kernel lets a user without privileges make a user namespace.
bool unprivileged_namespaces() {
  return qv::testing::run_unprivileged([] {
           pid_t child = ::fork();
           if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : 1);
           int status = 0;
           ::waitpid(child, &status, 0);
           return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "no");
         }) == "";
}

TEST(WorkerProcess, SetsidChildEndsWithItsWorker) {
  const std::string marker = "3600." + std::to_string(getpid());
  EXPECT_EQ(setsid_child_outlives(marker + "1"), "");
  QV_NEEDS_SANDBOX(unprivileged_namespaces(), "this kernel gives users without privileges no namespaces");
  EXPECT_EQ(qv::testing::run_unprivileged([&] {
              // Dropping to nobody without an exec leaves this process
              // undumpable, whose /proc files (the namespace's id maps among
              // them) only root may write; an engine started as nobody is not.
              ::prctl(PR_SET_DUMPABLE, 1);
              return setsid_child_outlives(marker + "2");
            }),
            "");
}

TEST(WorkerProcess, ProgramThatCannotStartIsTheSpawnsError) {
  Command c{"/nonexistent/worker", {}, {}, "/", std::nullopt};
  auto worker = WorkerProcess::spawn(c);
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), ENOENT);
  c = Command{fs::canonical("/bin/sh").string(), {}, {}, "/nonexistent/folder", std::nullopt};
  worker = WorkerProcess::spawn(c);
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), ENOENT);
}

TEST(WorkerProcess, TheTickerTicksWhileTheWorkerRunsAndNotAfter) {
  Command c{fs::canonical("/bin/sh").string(), {"-c", "read line; sleep 1"}, {{"PATH", "/usr/bin:/bin"}}, "/",
            std::nullopt};
  auto worker = WorkerProcess::spawn(c);
  ASSERT_TRUE(worker);
  int written = 0;
  int ticks = 0;
  const Ticker ticker{std::chrono::milliseconds(200), [&] {
                        EXPECT_EQ(written, 1);  // ticks come only once the line is in
                        ++ticks;
                      }};
  const Ending ending = (*worker)->write_and_wait("go\n", std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                                  sys::CancelToken(), [&] { ++written; }, ticker);
  EXPECT_EQ(ending, Ending::exited);
  // A second of work outlasts a 200 ms period; nothing ticks after the wait.
  EXPECT_GE(ticks, 1);
  const int seen = ticks;
  (*worker)->end();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ticks, seen);
}

// A shell worker that reads its line and then runs `script` (its $0 the
// folder given), waited for under `watch` for at most 30 s while
// `meanwhile` is given its pid on a thread of its own.
struct Waited {
  Ending ending = Ending::wait_failed;
  std::chrono::steady_clock::duration took{};
  std::unique_ptr<WorkerProcess> worker;
};
Waited wait_for_shell(const std::string& script, const Watch& watch, const std::string& folder = "/",
                      const std::function<void(pid_t)>& meanwhile = {}) {
  Command c{fs::canonical("/bin/sh").string(),
            {"-c", "read line; " + script, folder},
            {{"PATH", "/usr/bin:/bin"}},
            "/",
            std::nullopt};
  auto spawned = WorkerProcess::spawn(c);
  if (!spawned) return {};
  Waited waited;
  waited.worker = std::move(*spawned);
  std::thread beside;
  if (meanwhile) beside = std::thread(meanwhile, waited.worker->pid());
  const auto started = std::chrono::steady_clock::now();
  waited.ending = waited.worker->write_and_wait(
      "go\n", started + std::chrono::seconds(30), sys::CancelToken(), [] {}, {}, watch);
  waited.took = std::chrono::steady_clock::now() - started;
  if (beside.joinable()) beside.join();
  waited.worker->end();
  return waited;
}

void after_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The worker is the first process of its PID namespace, which ignores its
// own stop signal, so the stop comes from outside, as a user's would.
TEST(WorkerProcess, AStoppedWorkerEndsTheWaitInASecondOrTwo) {
  const Waited waited = wait_for_shell("sleep 30", Watch{}, "/", [](pid_t pid) {
    after_ms(200);
    ::kill(pid, SIGSTOP);
  });
  ASSERT_TRUE(waited.worker);
  EXPECT_EQ(waited.ending, Ending::held);
  EXPECT_EQ(waited.worker->held(), Held::stopped);
  EXPECT_LT(waited.took, std::chrono::seconds(3));
  // Stopped and let go again within the second, it runs to its end.
  const Waited resumed = wait_for_shell("sleep 1.5", Watch{}, "/", [](pid_t pid) {
    after_ms(200);
    ::kill(pid, SIGSTOP);
    after_ms(300);
    ::kill(pid, SIGCONT);
  });
  EXPECT_EQ(resumed.ending, Ending::exited);
}

TEST(WorkerProcess, AWorkerHeldByATracerEndsTheWait) {
  QV_NEEDS_SANDBOX(geteuid() == 0, "tracing a sibling process needs root where ptrace is scoped");
  Command c{
      fs::canonical("/bin/sh").string(), {"-c", "read line; sleep 30"}, {{"PATH", "/usr/bin:/bin"}}, "/", std::nullopt};
  auto worker = WorkerProcess::spawn(c);
  ASSERT_TRUE(worker);
  const pid_t traced = (*worker)->pid();
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    ::ptrace(PTRACE_ATTACH, traced, nullptr, nullptr);
    ::pause();
    ::_exit(0);
  }
  const Ending ending = (*worker)->write_and_wait(
      "go\n", std::chrono::steady_clock::now() + std::chrono::seconds(30), sys::CancelToken(), [] {}, {}, Watch{});
  // The tracer goes first: until it lets go, the worker's end is its to reap.
  ::kill(tracer, SIGKILL);
  ::waitpid(tracer, nullptr, 0);
  (*worker)->end();
  EXPECT_EQ(ending, Ending::held);
  EXPECT_EQ((*worker)->held(), Held::traced);
}

TEST(WorkerProcess, WhatTheWorkerAddsToItsFolderIsCapped) {
  const fs::path folder = fs::temp_directory_path() / ("qv-disk-watch-" + std::to_string(getpid()));
  const struct {
    std::string script;
    Ending ending;
  } cases[] = {
      {"head -c 4194304 /dev/zero > \"$0/f\"; sleep 30", Ending::over_limit},
      // Removed but held open, a file still takes its blocks.
      {"exec 3> \"$0/g\"; rm \"$0/g\"; head -c 4194304 /dev/zero >&3; sleep 30", Ending::over_limit},
      {"mkdir \"$0/d\"; for i in 1 2 3 4; do head -c 524288 /dev/urandom > \"$0/d/$i\"; done; sleep 30",
       Ending::over_limit},
      // What was there before the run began is not the run's.
      {"head -c 524288 /dev/zero > \"$0/small\"; sleep 0.5", Ending::exited},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    std::ofstream(folder / "before") << std::string(4 << 20, 'x');
    Watch watch{protocol::RunLimits{}, folder};
    watch.caps.disk = 1 << 20;
    const Waited waited = wait_for_shell(c.script, watch, folder.string());
    ASSERT_TRUE(waited.worker);
    EXPECT_EQ(waited.ending, c.ending) << c.script;
    if (waited.ending == Ending::over_limit) {
      EXPECT_EQ(waited.worker->over_limit()->limit, "disk");
      EXPECT_EQ(waited.worker->over_limit()->cap, 1u << 20);
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv::parent
