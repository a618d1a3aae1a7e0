// The fence of a sandboxed run, and placed runs through the real worker.
#include "qv-py/run/parent/sandbox_fence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "qv-py/run/parent/run_strategy.h"
#include "qv-py/run/parent/run_fixture.h"
#include "qv-py/sandbox/landlock.h"
#include "testing/cc/sandbox_required.h"

namespace qv::parent {
namespace {

namespace fs = std::filesystem;

using testing::test_runtime;
using testing::worker_command;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SandboxFence : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "sub" / "dir");
    fs::create_directories(base_);
    std::ofstream(root_ / "lib" / "helpers.py") << "X = 1\n";
    std::ofstream(root_ / "notes.txt") << "not code\n";
    std::ofstream(root_ / "prices.csv") << "timestamp,AAA\n2024-01-02,1\n2024-01-03,3\n";
  }

  qv::testing::TempDir dir_;
  fs::path top_ = dir_.path(), root_ = top_ / "project", base_ = top_ / "base";
  RunSpec spec_ = testing::project_run(root_, "sub/dir/s.py", std::chrono::seconds(60));
};

TEST_F(SandboxFence, ModulesFolderHoldsTheProjectsPythonFilesAndTheSourceAsRead) {
  // Seeded: this test is about the folders, not the probe.
  probed_bases().insert(base_, sandbox::SandboxBackend::landlock_only());
  std::ofstream(root_ / "sub" / "dir" / "s.py") << "changed on disk since it was read\n";
  fs::path modules, run;
  {
    auto fence = sandbox_fence(sandbox::SandboxBackend::landlock_only(), base_, spec_, worker_command(), test_runtime(),
                               "SOURCE AS READ\n");
    ASSERT_TRUE(fence) << fence.error().text();
    modules = fence->modules_path;
    run = fence->run_path;
    EXPECT_EQ(fence->backend, sandbox::SandboxBackend::landlock_only());
    EXPECT_EQ(modules.parent_path(), fs::canonical(base_));
    EXPECT_EQ(run.parent_path(), fs::canonical(base_));
    EXPECT_EQ(read_text(modules / "sub" / "dir" / "s.py"), "SOURCE AS READ\n");
    EXPECT_EQ(read_text(modules / "lib" / "helpers.py"), "X = 1\n");
    EXPECT_FALSE(fs::exists(modules / "notes.txt"));
    EXPECT_FALSE(fs::exists(modules / "prices.csv"));
    EXPECT_TRUE(fs::is_empty(run));
  }
  EXPECT_FALSE(fs::exists(modules));
  EXPECT_FALSE(fs::exists(run));
}

TEST_F(SandboxFence, FailedProbeRefusesTheRunAndLeavesNothing) {
  auto missing = sandbox::SandboxBackend::bwrap("/nonexistent/bwrap");
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed probe is not remembered
    auto fence = sandbox_fence(missing, base_, spec_, worker_command(), test_runtime(), "");
    ASSERT_FALSE(fence);
    EXPECT_EQ(fence.error().kind(), RunError::Kind::EngineSandboxUnavailable);
    EXPECT_EQ(fence.error().text(), "the engine sandbox cannot start on this machine, so the run was refused (bwrap: "
                                    "spawn: No such file or directory (os error 2))");
    EXPECT_TRUE(fs::is_empty(base_));
  }
  EXPECT_FALSE(probed_bases().contains(base_, missing));
}

TEST_F(SandboxFence, PlacedRunRefusals) {
  struct Case {
    RunPlace place;
    protocol::WorkerCommand command;
    std::string text;
  };
  const Case cases[] = {
      {{"", {}}, worker_command(), "invalid input: the run folder base  is not an existing absolute folder"},
      {{"relative/base", {}}, worker_command(),
       "invalid input: the run folder base relative/base is not an existing absolute folder"},
      {{top_ / "missing", {}}, worker_command(),
       "invalid input: the run folder base " + (top_ / "missing").string() + " is not an existing absolute folder"},
      {{root_ / "notes.txt", {}}, worker_command(),
       "invalid input: the run folder base " + (root_ / "notes.txt").string() + " is not an existing absolute folder"},
      {{base_, {}}, {worker_command().program, {"--worker", "--check-run"}},
       "invalid input: pass a check run's seed as check_seed, not --check-run in the args or in the spec"},
  };
  for (const Case& c : cases) {
    auto out = run_strategy_placed(c.place, sandbox::SandboxBackend::landlock_only(), c.command, test_runtime(), spec_,
                                   {}, 7);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().text(), c.text);
    EXPECT_TRUE(fs::is_empty(base_));
  }
}

TEST_F(SandboxFence, TooWideAProjectIsRefusedBeforeAnyFolderIsMade) {
  for (const std::string& root : {std::string("/"), std::string(std::getenv("HOME") ? std::getenv("HOME") : "/")}) {
    spec_.root = root;
    auto out = run_strategy_placed({base_, {}}, sandbox::SandboxBackend::landlock_only(), worker_command(),
                                   test_runtime(), spec_, {}, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), RunError::Kind::InvalidInput);
    EXPECT_NE(out.error().text().find("is too wide a project folder for a sandboxed run"), std::string::npos)
        << out.error().text();
    EXPECT_TRUE(fs::is_empty(base_));
  }
}

// A placed run goes through the real worker inside the fence: its folders
// are made in the placement folder and removed, and its weights land there.
TEST_F(SandboxFence, PlacedRunLeavesOnlyItsWeightsInThePlacement) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  std::ofstream(root_ / "sub" / "dir" / "util.py") << "X = 7\n";
  std::ofstream(root_ / "sub" / "dir" / "s.py") << "import util\n"
                                                   "def strategy(df):\n"
                                                   "    print(util.X)\n"
                                                   "    return df[['AAA']] * 0 + 0.5\n";
  sys::CancelToken token;
  auto out = run_strategy_placed({base_, {}}, sandbox::SandboxBackend::landlock_only(), worker_command(),
                                 test_runtime(), spec_, token, 42);
  ASSERT_TRUE(out) << out.error().text() << "\n" << out.error().stderr_text << out.error().traceback;
  EXPECT_EQ(out->stdout_text, "7\n");
  EXPECT_EQ(fs::path(out->weights_path).parent_path(), base_);
  auto names = entries(base_);
  ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.front(), fs::path(out->weights_path).filename().string());
  EXPECT_FALSE(fs::exists(spec_.cache_dir)) << "a placed run writes nothing into the project";
}

}  // namespace
}  // namespace qv::parent
