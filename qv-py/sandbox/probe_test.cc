#include "qv-py/sandbox/probe.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qv-py/sandbox/in_child.h"
#include "qv-py/sandbox/sandbox_status.h"
#include "testing/cc/sandbox_required.h"

namespace qv::sandbox {
namespace {

namespace fs = std::filesystem;

// The stand-in worker beside the tests: it confines itself from the request
// line and runs every self-check of a probe.
ProbeInputs stand_in_worker() {
  std::string build = std::getenv("QV_BUILD_DIR") ? std::getenv("QV_BUILD_DIR") : QV_RUNTIME_DIR "/..";
  ProbeInputs in;
  in.worker = {build + "/tests/qv-fenced-python", {"--worker", "--python", std::string(QV_RUNTIME_DIR) + "/bin/python3.11"}};
  in.runtime_home = QV_RUNTIME_DIR;
  return in;
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("qv-probe-test-" + std::to_string(getpid()));
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // A worker that is a shell script: the probe judges only its exit and its
  // standard error.
  ProbeInputs shell_worker(const std::string& script) {
    ProbeInputs in;
    in.worker = {fs::canonical("/bin/sh").string(), {"-c", script}};
    in.runtime_home = base_.string();
    return in;
  }

  bool left_behind() {
    for (const auto& entry : fs::directory_iterator(base_))
      if (entry.path().filename().string().starts_with("qv-probe-")) return true;
    return false;
  }

  fs::path base_;
};

TEST_F(ProbeTest, FailuresNameTheExitAndTheErrorLine) {
  struct Case {
    std::string script;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"read line; echo '  boom  ' >&2; exit 1", "exit status: 1: boom"},
      // The first process of its PID namespace: only a fault the kernel
      // raises ends it by a signal, not a kill of its own.
      {"read line; exec /usr/bin/python3 -I -c 'import ctypes; ctypes.string_at(0)'", "signal: 11 (SIGSEGV): "},
      {"read line; printf 'bad \\377 byte' >&2; exit 3", "exit status: 3: bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    auto probed = probe(SandboxBackend::landlock_only(), base_, shell_worker(c.script));
    ASSERT_FALSE(probed) << c.script;
    EXPECT_EQ(probed.error(), c.expected);
  }
  EXPECT_FALSE(left_behind()) << "the probe folder must be removed in every case";
}

TEST_F(ProbeTest, WorkerReceivesTheProbeRequestLine) {
  fs::path seen = base_ / "seen";
  auto probed = probe(SandboxBackend::landlock_only(), base_, shell_worker("read line; printf %s \"$line\" > " + seen.string()));
  ASSERT_TRUE(probed) << probed.error();
  std::ifstream in(seen);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto request = protocol::decode_request(line);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ((request->entry + " " + request->data_path), "probe probe");
  ASSERT_TRUE(request->sandbox);
  EXPECT_TRUE(request->sandbox->probe);
  EXPECT_TRUE(request->sandbox->require_landlock);
  EXPECT_EQ(fs::path(request->file).filename(), "probe.py");
  EXPECT_TRUE(request->site_dirs.empty());
}

// A refused read of a file that is not there proves nothing: without a
// readable /etc/hosts the probe fails before it starts a worker.
TEST_F(ProbeTest, UnreadableOutsideFileFailsBeforeAnyWorker) {
  fs::path started = base_ / "started";
  std::string text = testing::in_child([&]() -> std::string {
    // A private mount namespace (a user namespace too where not root) whose
    // /etc is an empty tmpfs.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no mount namespace";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/etc", "tmpfs", 0, nullptr) != 0)
      return "could not hide /etc";
    auto probed = probe(SandboxBackend::landlock_only(), base_, shell_worker("touch " + started.string()));
    return probed ? "passed" : probed.error();
  });
  EXPECT_EQ(text,
            "the sandbox self-test reads /etc/hosts to prove the fence, but it cannot be read even without one "
            "(No such file or directory (os error 2))");
  EXPECT_FALSE(fs::exists(started)) << "no worker may start";
  EXPECT_FALSE(left_behind());
}

TEST_F(ProbeTest, SlowWorkerIsKilledAtTheLimit) {
  FencedCommand command;
  command.program = fs::canonical("/bin/sh").string();
  command.args = {"-c", "sleep 30"};
  command.cwd = "/";
  auto started = std::chrono::steady_clock::now();
  auto probed = run_probe_worker(command, "{}\n", std::chrono::milliseconds(200));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "the probe did not finish");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ProbeTest, OnlyAPassedProbeIsRemembered) {
  fs::path count = base_ / "count";
  ProbedBases cache;
  auto failing = shell_worker("read line; echo x >> " + count.string() + "; echo no >&2; exit 1");
  for (int i = 0; i < 2; ++i) {
    auto refused = ensure_probed(cache, SandboxBackend::landlock_only(), base_, failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the engine sandbox cannot start on this machine, so the run was refused (landlock: exit status: 1: no)");
  }
  auto passing = shell_worker("read line; echo x >> " + count.string());
  EXPECT_TRUE(ensure_probed(cache, SandboxBackend::landlock_only(), base_, passing));
  EXPECT_TRUE(ensure_probed(cache, SandboxBackend::landlock_only(), base_, passing));
  std::ifstream in(count);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 3) << "two failed probes and one passed probe; the second pass comes from the cache";
}

// The real self-test on this machine: bubblewrap where it can be had, and
// the failing path forced by asking for a bubblewrap that does not exist.
TEST_F(ProbeTest, SelfTestOnThisMachine) {
  SelfTestInputs in;
  in.probe = stand_in_worker();
  in.base = base_;
  SandboxStatus status = self_test(in);
  if (landlock_abi() == 0) {
    EXPECT_FALSE(status.passed);
    EXPECT_EQ(status.reason, "Landlock is not available on this kernel");
  }
  QV_NEEDS_SANDBOX(landlock_abi() > 0, "no Landlock here: only the refusals are checked");
  ASSERT_TRUE(status.passed) << status.reason.value_or("");
  ASSERT_TRUE(status.backend);
  // Auto tries bubblewrap first, then Landlock alone.
  const bool bwrap = testing::bwrap_works();
  EXPECT_EQ(*status.backend, bwrap ? SandboxBackend::bwrap(kDefaultBwrap) : SandboxBackend::landlock_only());
  EXPECT_EQ(status.landlock_only, status.backend->kind == SandboxBackend::Kind::LandlockOnly);

  in.wanted = SandboxBackend::landlock_only();
  EXPECT_TRUE(self_test(in).passed);

  in.wanted = SandboxBackend::bwrap("/nonexistent/bwrap");
  SandboxStatus forced = self_test(in);
  EXPECT_FALSE(forced.passed);
  EXPECT_EQ(forced.reason, "bwrap: spawn: No such file or directory (os error 2)");
  EXPECT_FALSE(forced.backend);
  EXPECT_FALSE(left_behind());
  QV_NEEDS_SANDBOX(bwrap, "no usable bubblewrap here: the self-test was checked with Landlock alone");
}

}  // namespace
}  // namespace qv::sandbox
