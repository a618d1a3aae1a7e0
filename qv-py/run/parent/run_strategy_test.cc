// Whole runs: the engine side starting the real worker program.
#include "qv-py/run/parent/run_strategy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "qv-py/run/parent/run_fixture.h"
#include "qv-py/run/sleepers_fixture.h"
#include "qv-py/run/worker_process.h"

#include <sys/wait.h>

namespace qv::parent {
namespace {

namespace fs = std::filesystem;

using testing::test_runtime;
using testing::worker_command;

class RunStrategy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(root_ / "prices.csv") << "timestamp,AAA,BBB\n2024-01-02,1,2\n2024-01-03,3,4\n2024-01-04,5,6\n";
    spec_.input = protocol::InputKind::arrow;
  }

  std::expected<RunOutput, RunError> run(const std::string& source, const sys::CancelToken& token = {}) {
    std::ofstream(root_ / "s.py") << source;
    steps_.clear();
    return run_strategy(std::nullopt, worker_command(), test_runtime(), spec_, token, [this](std::string_view s) {
      steps_.emplace_back(s);
      if (s == "running user code" && user_code_runs_) user_code_runs_();
    });
  }

  // Waits (generously) until the strategy has written `name` into the project.
  bool strategy_wrote(const std::string& name) {
    return testing::eventually([&] { return fs::exists(root_ / name); });
  }

  qv::testing::TempDir dir_;
  fs::path root_ = dir_.path();
  RunSpec spec_ = testing::project_run(root_, "s.py", std::chrono::seconds(60));
  std::vector<std::string> steps_;
  // Called on the run's own thread once the request is written, while the
  // run waits: what it does counts against the run's time-out.
  std::function<void()> user_code_runs_;
};

TEST_F(RunStrategy, SuccessGivesThePreviewAndKeepsTheWeights) {
  spec_.preview_rows = 2;
  auto out = run("import pyarrow as pa\n"
                 "def strategy(t):\n"
                 "    print('hello')\n"
                 "    return pa.table({'AAA': [0.5, float('nan'), 1.0], 'n': pa.array([1, None, 3])})\n");
  ASSERT_TRUE(out) << out.error().text() << "\n" << out.error().stderr_text << out.error().traceback;
  EXPECT_EQ(steps_, (std::vector<std::string>{"starting Python worker", "running user code", "reading weights"}));
  EXPECT_EQ(out->weights.row_count, 3u);
  EXPECT_EQ(out->weights.column_count, 2u);
  ASSERT_EQ(out->weights.rows.size(), 2u);
  EXPECT_EQ(out->weights.rows[0][0], json::Value(0.5));
  EXPECT_EQ(out->weights.rows[0][1], json::Value(1));
  EXPECT_EQ(out->weights.rows[1][0], json::Value("nan"));  // not a finite number
  EXPECT_TRUE(out->weights.rows[1][1].is_null());
  EXPECT_EQ(out->weights.columns[0].data_type, "double");
  EXPECT_FALSE(out->columns_truncated);
  EXPECT_EQ(out->input_rows, 3u);
  EXPECT_EQ(out->stdout_text, "hello\n");
  EXPECT_GT(out->wall_ms, 0.0);
  EXPECT_TRUE(fs::is_regular_file(out->weights_path));
  EXPECT_EQ(fs::path(out->weights_path).parent_path(), fs::path(spec_.cache_dir));
  EXPECT_TRUE(fs::path(out->weights_path).filename().string().starts_with("py-run-"));
}

TEST_F(RunStrategy, FailuresOfUserCodeBecomeRunErrors) {
  struct Case {
    std::string source;
    RunError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"def other(t): pass\n", RunError::Kind::EntryNotFound, "entry function \"strategy\" not found in s.py"},
      {"import sys\nsys.exit(3)\n", RunError::Kind::UserException,
       "SystemExit in user code (import): user code called sys.exit(3)"},
      {"def strategy(t):\n    return [1]\n", RunError::Kind::BadOutput,
       "entry function returned unusable weights: entry must return a pandas DataFrame or a pyarrow Table, got "
       "builtins.list"},
      {"import os\ndef strategy(t):\n    os._exit(0)\n", RunError::Kind::Crashed,
       "Python worker died: process exited with code 0 before returning a result (os._exit?)"},
  };
  for (const auto& c : cases) {
    auto out = run(c.source);
    ASSERT_FALSE(out) << c.source;
    EXPECT_EQ(out.error().kind(), c.kind) << out.error().text();
    EXPECT_EQ(out.error().text(), c.text);
  }
}

TEST_F(RunStrategy, TimeOutKillsTheWholeProcessGroup) {
  // The run's wait goes on only once the child exists, so the time-out can
  // end the group only after the child joined it, however slowly the worker
  // starts; the endless loop sleeps so that the wait costs no processor.
  spec_.timeout = std::chrono::milliseconds(1000);
  user_code_runs_ = [&] { EXPECT_TRUE(strategy_wrote("child.pid")) << "the child never started"; };
  const std::string marker = "300." + std::to_string(getpid());
  auto out = run("import subprocess, time\n"
                 "def strategy(t):\n"
                 "    child = subprocess.Popen(['sleep', '" + marker + "'])\n"
                 "    open('child.pid', 'w').write(str(child.pid))\n"
                 "    while True: time.sleep(0.05)\n");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "user code did not finish within 1000 ms; the worker was killed");
  std::ifstream pid_file(root_ / "child.pid");
  pid_t child = 0;
  ASSERT_TRUE(pid_file >> child) << "the child never started";
  EXPECT_TRUE(testing::live_sleepers(marker).empty());
}

TEST_F(RunStrategy, CancellationEndsTheRun) {
  // Cancelled once the user code runs; the clock starts at the cancel.
  sys::CancelToken token;
  std::optional<std::chrono::steady_clock::time_point> cancelled;
  user_code_runs_ = [&] {
    EXPECT_TRUE(strategy_wrote("running")) << "the strategy never ran";
    cancelled = std::chrono::steady_clock::now();
    token.cancel();
  };
  auto out = run("import time\ndef strategy(t):\n    open('running', 'w').close()\n    time.sleep(300)\n", token);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), RunError::Kind::Cancelled);
  ASSERT_TRUE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - *cancelled, std::chrono::seconds(30));
}

TEST_F(RunStrategy, LongStandardErrorKeepsItsTail) {
  auto out = run("import sys\n"
                 "def strategy(t):\n"
                 "    sys.stderr.write('e' * 99999 + 'Z')\n"
                 "    raise ValueError('x')\n");
  ASSERT_FALSE(out);
  const std::string head = "[... 34464 earlier bytes dropped ...]\n";
  const std::string& err = out.error().stderr_text;
  ASSERT_EQ(err.substr(0, head.size()), head);
  EXPECT_EQ(err.size(), head.size() + 65536);
  EXPECT_EQ(err.back(), 'Z');
}

TEST_F(RunStrategy, WorkersThatIgnoreTheirRequestStillHaveAnOutcome) {
  struct Case {
    std::string script;
    std::chrono::milliseconds timeout;
    std::string text;
  };
  const Case cases[] = {
      // The exit ends the wait, however long the shell takes to start.
      {"exit 3", std::chrono::seconds(60),
       "Python worker died: process exited with code 3 before returning a result (os._exit?)"},
      // Neither reads nor exits: the time-out covers writing the request too.
      {"exec sleep 300", std::chrono::seconds(1), "user code did not finish within 1000 ms; the worker was killed"},
  };
  // Larger than a pipe's buffer, so that writing it would block.
  std::ofstream(root_ / "s.py") << "x = 1\n" << std::string(1 << 20, '#');
  for (const auto& c : cases) {
    spec_.timeout = c.timeout;
    protocol::WorkerCommand sh{"/bin/sh", {"-c", c.script}};
    auto out = run_strategy(std::nullopt, sh, test_runtime(), spec_, sys::CancelToken(), [](std::string_view) {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.text);
  }
}

TEST_F(RunStrategy, StemsNeverRepeat) {
  EXPECT_NE(next_run_stem(), next_run_stem());
}

}  // namespace
}  // namespace qv::parent

namespace qv::parent {
namespace {

TEST_F(RunStrategy, TheAuditPipeReachesOnlyItsOwnWorker) {
  std::ofstream(root_ / "s.py") << "x = 1\n";
  AuditTap tap;
  // The worker sees the write end as descriptor 3 and can write to it.
  protocol::WorkerCommand sh{"/bin/sh", {"-c", "echo ok >&3 && test -p /proc/self/fd/3 && exit 7"}};
  auto out = run_inner(std::nullopt, &tap, sh, test_runtime(), spec_, sys::CancelToken(), [](std::string_view) {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().exit_code, 7) << out.error().text() << out.error().stderr_text;
  ASSERT_TRUE(tap.channel);
  EXPECT_GE(tap.channel->read_fd(), 0);

  // Another process started meanwhile does not inherit the engine's copy.
  auto other = AuditChannel::make(std::nullopt);
  ASSERT_TRUE(other);
  Command probe{"/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(other->write_fd()) + " && exit 1; exit 0"},
                {}, "/", std::nullopt};
  auto child = WorkerProcess::spawn(probe);
  ASSERT_TRUE(child);
  (*child)->write_and_wait("", std::chrono::steady_clock::now() + std::chrono::seconds(30), sys::CancelToken(), [] {});
  auto status = (*child)->end();
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace qv::parent

namespace qv::parent {
namespace {

// A stand-in worker that writes a two-row weights file of one column "AAA"
// and answers with the counts it is given, as a worker would whose weights
// file changed after the strategy returned.
protocol::WorkerCommand answering_worker(std::uint64_t rows, const std::string& columns) {
  std::string script = "import json, sys\n"
                       "req = json.loads(sys.stdin.readline())\n"
                       "sys.path[:0] = req['site_dirs']\n"
                       "import pyarrow as pa, pyarrow.ipc\n"
                       "t = pa.table({'AAA': [0.5, 0.25]})\n"
                       "with pa.OSFile(req['out_path'], 'wb') as f, pa.ipc.new_file(f, t.schema) as w:\n"
                       "    w.write_table(t)\n"
                       "with open(req['result_path'], 'w') as f:\n"
                       "    json.dump({'ok': True, 'rows': " + std::to_string(rows) + ", 'columns': " + columns +
                       ", 'input_rows': 3, 'python_ms': 1.0}, f)\n";
  return {(fs::path(QV_RUNTIME_DIR) / "bin/python3.11").string(), {"-I", "-c", script}};
}

TEST_F(RunStrategy, WeightsThatDisagreeWithTheAnswerAreRefused) {
  std::ofstream(root_ / "s.py") << "def strategy(t):\n    return t\n";
  struct Case {
    std::uint64_t rows;
    std::string columns;
    bool agrees;
  };
  const Case cases[] = {{2, "['AAA']", true}, {3, "['AAA']", false}, {1, "['AAA']", false},
                        {2, "['AAA', 'BBB']", false}, {2, "[]", false}};
  for (const Case& c : cases) {
    auto out = run_strategy(std::nullopt, answering_worker(c.rows, c.columns), test_runtime(), spec_, {},
                            [](std::string_view) {});
    if (c.agrees) {
      ASSERT_TRUE(out) << out.error().text() << out.error().stderr_text;
      EXPECT_EQ(out->weights.row_count, 2u);
      continue;
    }
    ASSERT_FALSE(out) << c.rows << " " << c.columns;
    EXPECT_EQ(out.error().kind(), RunError::Kind::BadOutput);
    EXPECT_EQ(out.error().text(),
              "entry function returned unusable weights: the weights file changed after the strategy returned");
  }
  // Only the run whose counts agreed left its weights in the output folder.
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(spec_.cache_dir))
    kept += entry.path().filename().string().ends_with(".weights.arrow");
  EXPECT_EQ(kept, 1u);
}

}  // namespace
}  // namespace qv::parent
