// Warm runs through the real worker: forked from the engine's zygotes,
// seeded as cold runs are, from several threads at once, and again after the
// zygote died.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "qv-py/run/parent/run_fixture.h"
#include "qv-py/run/parent/run_strategy.h"
#include "qv-py/run/warm/warm_pool.h"
#include "qv-sys/cancel.h"
#include "qv-py/run/sleepers_fixture.h"
#include "qv-py/sandbox/in_child.h"
#include "qv-py/sandbox/landlock.h"
#include "testing/cc/sandbox_required.h"

namespace qv::parent {
namespace {

namespace fs = std::filesystem;

using testing::test_runtime;
using testing::worker_command;

// Prints its run folder, then what hashing with the run's seed gives.
constexpr const char* kStrategy =
    "import os, sys\n"
    "def strategy(df):\n"
    "    print(os.environ['TMPDIR'])\n"
    "    print(hash('quorvel'), hash(('a', 1.5)), list({'a', 'b', 'c', 'd', 'e', 'f'}), sys.flags.hash_randomization,\n"
    "          'PYTHONHASHSEED' in os.environ)\n"
    "    return df[['AAA']] * 0 + 0.25\n";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What CPython itself prints for the strategy's hashes under `seed`.
std::string reference_hashes(std::uint32_t seed) {
  const std::string command = "PYTHONHASHSEED=" + std::to_string(seed) + " " + QV_RUNTIME_DIR +
                              "/bin/python3.11 -S -c \"print(hash('quorvel'), hash(('a', 1.5)), "
                              "list({'a', 'b', 'c', 'd', 'e', 'f'}), 1, False)\"";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

struct Ran {
  fs::path run_folder;
  std::string hashes;
  std::string weights;
};

// The state letter of a process ('Z' once it died and waits to be reaped).
char process_state(pid_t pid) {
  const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The live zygotes this process started, by their command line. One that
// failed to fork a run is let go, so a zygote that lives on after a run
// forked it.
std::set<pid_t> own_zygotes() {
  std::set<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_bytes(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid() && read_bytes(entry.path() / "cmdline").find("--worker-zygote") != std::string::npos)
      found.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// Kills every zygote of this process; the next run starts one again.
void kill_zygotes() {
  for (pid_t zygote : own_zygotes()) {
    ::kill(zygote, SIGKILL);
    ASSERT_TRUE(testing::eventually([zygote] { return process_state(zygote) == 'Z'; }));
  }
}

// What `after` holds that `before` does not.
std::set<pid_t> started(const std::set<pid_t>& before, const std::set<pid_t>& after) {
  std::set<pid_t> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(out, out.end()));
  return out;
}

class WarmRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(root_ / "prices.csv") << "timestamp,AAA\n2024-01-02,1\n2024-01-03,3\n2024-01-04,2\n";
    std::ofstream(root_ / "s.py") << kStrategy;
    fs::create_directories(place_);
  }

  Ran ran(const std::expected<RunOutput, RunError>& out) {
    EXPECT_TRUE(out) << out.error().text() << "\n" << out.error().stderr_text << out.error().traceback;
    if (!out) return {};
    std::istringstream lines(out->stdout_text);
    Ran r;
    std::string folder;
    std::getline(lines, folder);
    r.run_folder = folder;
    std::getline(lines, r.hashes);
    r.hashes += "\n";
    r.weights = read_bytes(out->weights_path);
    return r;
  }

  Ran placed(std::optional<std::uint32_t> seed) {
    return ran(run_strategy_placed({place_, {}}, sandbox::SandboxBackend::landlock_only(), worker_command(),
                                   test_runtime(), spec_, {}, seed));
  }

  Ran unplaced() {
    return ran(run_strategy(sandbox::SandboxBackend::landlock_only(), worker_command(), test_runtime(), spec_, {},
                            [](std::string_view) {}));
  }

  qv::testing::TempDir dir_;
  fs::path root_ = dir_.path() / "project", place_ = dir_.path() / "place";
  RunSpec spec_ = [this] {
    fs::create_directories(root_);
    return testing::project_run(root_, "s.py", std::chrono::seconds(120));
  }();
};

TEST_F(WarmRun, ASeedForksFromAZygoteOfItsOwnFromItsSecondRunAndHashesAsCPythonDoes) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  constexpr std::uint32_t kSeed = 1234567;
  const std::string reference = reference_hashes(kSeed);
  ASSERT_FALSE(reference.empty());
  const std::set<pid_t> before = own_zygotes();
  const Ran first = placed(kSeed);
  const std::set<pid_t> after_first = own_zygotes();
  const Ran second = placed(kSeed);
  const std::set<pid_t> after_second = own_zygotes();
  const Ran third = placed(kSeed);
  // Seen once, a seed runs cold; its zygote starts for the second run and
  // serves the third.
  EXPECT_EQ(after_first, before);
  EXPECT_EQ(started(before, after_second).size(), 1u);
  EXPECT_EQ(own_zygotes(), after_second);
  for (const Ran& r : {first, second, third}) {
    EXPECT_EQ(r.hashes, reference);
    EXPECT_EQ(r.weights, first.weights);
  }
  EXPECT_NE(second.run_folder, third.run_folder);
  // Another seed hashes otherwise: it never forks from this seed's zygote.
  const Ran other = placed(7654321);
  EXPECT_EQ(other.hashes, reference_hashes(7654321));
  EXPECT_NE(other.hashes, reference);
}

TEST_F(WarmRun, ASeedExpectedAgainForksFromItsFirstRun) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  constexpr std::uint32_t kSeed = 24681357;
  testing::test_pool()->expect_seed(kSeed);
  const std::set<pid_t> before = own_zygotes();
  const Ran first = placed(kSeed);
  const std::set<pid_t> after_first = own_zygotes();
  EXPECT_EQ(started(before, after_first).size(), 1u);
  const Ran second = placed(kSeed);
  EXPECT_EQ(own_zygotes(), after_first);
  EXPECT_EQ(first.hashes, reference_hashes(kSeed));
  EXPECT_EQ(second.hashes, first.hashes);
  EXPECT_EQ(second.weights, first.weights);
}

TEST_F(WarmRun, SeedsKeptAheadForkFromTheirFirstRunAndAreGivenOutOnce) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  constexpr std::uint32_t kFirst = 13572468, kSecond = 86427531;
  warm::WarmPool fresh;
  EXPECT_FALSE(fresh.keep_ahead({kFirst})) << "no run has told the pool how runs are fenced";
  EXPECT_TRUE(fresh.take_ahead(1).empty());

  (void)placed(std::nullopt);  // the pool learns how runs are fenced
  const auto& pool = testing::test_pool();
  ASSERT_TRUE(pool->keep_ahead({kFirst, kSecond}));
  const std::set<pid_t> before = own_zygotes();
  pool->start_seeded({kFirst, kSecond});
  const std::set<pid_t> ahead = own_zygotes();
  EXPECT_EQ(started(before, ahead).size(), 2u) << "each seed's zygote starts before any run asks for it";
  EXPECT_TRUE(pool->take_ahead(3).empty()) << "fewer are kept than asked for";
  EXPECT_EQ(pool->take_ahead(2), (std::vector<std::uint32_t>{kFirst, kSecond}));
  EXPECT_TRUE(pool->take_ahead(1).empty()) << "a seed is given out once";
  const Ran first = placed(kFirst);
  const Ran second = placed(kSecond);
  EXPECT_EQ(own_zygotes(), ahead) << "the runs forked from the zygotes started ahead";
  EXPECT_EQ(first.hashes, reference_hashes(kFirst));
  EXPECT_EQ(second.hashes, reference_hashes(kSecond));
}

TEST_F(WarmRun, RunsOnManyThreadsForkFromOneZygoteEachInAFolderOfItsOwn) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  const Ran cold = [this] {
    ::setenv("QUORVEL_WARM_START", "off", 1);
    Ran r = unplaced();
    ::unsetenv("QUORVEL_WARM_START");
    return r;
  }();
  // The threads race to start the zygote again.
  kill_zygotes();
  const std::set<pid_t> before = own_zygotes();
  constexpr int kRuns = 8;
  std::vector<Ran> runs(kRuns);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i) threads.emplace_back([this, &runs, i] { runs[i] = unplaced(); });
  }
  EXPECT_EQ(started(before, own_zygotes()).size(), 1u);
  std::set<fs::path> folders;
  for (const Ran& r : runs) {
    EXPECT_EQ(r.weights, cold.weights);
    // Where a cold run's lies: Landlock runs make their own views.
    EXPECT_EQ(r.run_folder.parent_path(), cold.run_folder.parent_path());
    folders.insert(r.run_folder);
  }
  EXPECT_EQ(folders.size(), static_cast<std::size_t>(kRuns));
}

TEST_F(WarmRun, AZygoteThatDiedIsStartedAgainForTheNextRun) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  const Ran before = unplaced();
  const std::set<pid_t> zygotes = own_zygotes();
  ASSERT_FALSE(zygotes.empty());
  kill_zygotes();
  const Ran after = unplaced();
  EXPECT_EQ(started(zygotes, own_zygotes()).size(), 1u);
  EXPECT_EQ(after.weights, before.weights);
}

// The processes below `pid` now (children of all its threads, and theirs).
std::set<pid_t> descendants(pid_t pid) {
  std::set<pid_t> found;
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(p) + "/task", ec), end; !ec && it != end; it.increment(ec)) {
      std::istringstream children(read_bytes(it->path() / "children"));
      for (pid_t child; children >> child;)
        if (found.insert(child).second) todo.push_back(child);
    }
  }
  return found;
}

// The name a process's command runs under, as /proc/<pid>/stat gives it.
std::string command_name(pid_t pid) {
  const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  return open == std::string::npos || close == std::string::npos ? std::string()
                                                                 : stat.substr(open + 1, close - open - 1);
}

// The zygote itself at or below `top`, what this process started for it
// (under bubblewrap, the sandbox's own processes lie between), once no run
// is left below it; 0 when there is no such single process.
pid_t zygote_at(pid_t top) {
  pid_t zygote = 0;
  testing::eventually([&] {
    std::set<pid_t> all = descendants(top);
    all.insert(top);
    std::vector<pid_t> own;
    for (pid_t p : all)
      if (command_name(p) != "bwrap") own.push_back(p);
    zygote = own.size() == 1 ? own.front() : 0;
    return zygote != 0;
  });
  return zygote;
}

// The time budget and cancellation end a warm run as a cold one's, under
// each backend's layout: every process of the run is gone, and the zygote
// serves on.
TEST_F(WarmRun, TheTimeBudgetAndCancellationEndAWarmWorkerAndLeaveTheZygote) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  std::ofstream(root_ / "endless.py") << "import time\n"
                                         "def strategy(df):\n"
                                         "    print('running', flush=True)\n"
                                         "    while True: time.sleep(0.05)\n";
  std::vector<sandbox::SandboxBackend> backends = {sandbox::SandboxBackend::landlock_only()};
  if (sandbox::testing::bwrap_works()) backends.push_back(sandbox::SandboxBackend::bwrap(sandbox::kDefaultBwrap));
  for (const sandbox::SandboxBackend& backend : backends) {
    SCOPED_TRACE(sandbox::debug_form(backend));
    auto run = [&](const RunSpec& spec, const sys::CancelToken& token) {
      return run_strategy(backend, worker_command(), test_runtime(), spec, token, [](std::string_view) {});
    };
    const std::set<pid_t> before = own_zygotes();
    const Ran warmed = ran(run(spec_, {}));  // the zygote is up and has served a run
    const std::set<pid_t> tops = started(before, own_zygotes());
    ASSERT_EQ(tops.size(), 1u);
    const pid_t zygote = zygote_at(*tops.begin());
    ASSERT_NE(zygote, 0) << "no zygote alone below " << *tops.begin();

    RunSpec endless = spec_;
    endless.file = "endless.py";
    endless.timeout = std::chrono::milliseconds(3000);
    auto timed_out = run(endless, {});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().text(), "user code did not finish within 3000 ms; the worker was killed");
    EXPECT_TRUE(testing::eventually([&] { return descendants(zygote).empty(); }));

    endless.timeout = std::chrono::seconds(300);
    sys::CancelToken token;
    bool forked = false;
    std::jthread canceller([&token, &forked, zygote] {
      // Once a worker forked from the zygote runs, and a little after.
      forked = testing::eventually([zygote] { return !descendants(zygote).empty(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      token.cancel();
    });
    auto cancelled = run(endless, token);
    canceller.join();
    EXPECT_TRUE(forked) << "the run did not fork from the zygote";
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), RunError::Kind::Cancelled);
    EXPECT_TRUE(testing::eventually([&] { return descendants(zygote).empty(); }));

    EXPECT_EQ(zygote_at(*tops.begin()), zygote);
    EXPECT_EQ(ran(run(spec_, {})).weights, warmed.weights);
    EXPECT_EQ(zygote_at(*tops.begin()), zygote);
  }
}

// Whether SIGKILL waits for `pid` or already ended it.
bool killed(pid_t pid) {
  if (process_state(pid) == 'Z') return true;
  std::istringstream status(read_bytes("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
      if ((std::stoull(line.substr(7), nullptr, 16) >> (SIGKILL - 1)) & 1) return true;
  return false;
}

// Bubblewrap's --die-with-parent kills a sandbox when the thread that
// started it ends; the engine's threads come and go, and its zygote stays.
TEST_F(WarmRun, AZygoteOutlivesTheThreadThatStartedIt) {
  QV_NEEDS_SANDBOX(sandbox::testing::bwrap_works(), "no usable bubblewrap on this machine");
  const auto bwrap = sandbox::SandboxBackend::bwrap(sandbox::kDefaultBwrap);
  auto run = [&] { return ran(run_strategy(bwrap, worker_command(), test_runtime(), spec_, {}, [](std::string_view) {})); };
  kill_zygotes();
  const std::set<pid_t> before = own_zygotes();
  Ran first;
  pid_t starter = 0;
  std::set<pid_t> zygote;
  std::jthread([&] {
    starter = ::gettid();
    first = run();
    zygote = started(before, own_zygotes());
  }).join();
  ASSERT_EQ(zygote.size(), 1u);
  // Gone from the task list only once the kernel sent its children their
  // parent-death signals.
  const std::string task = "/proc/self/task/" + std::to_string(starter);
  ASSERT_TRUE(testing::eventually([&] { return !fs::exists(task); }));
  EXPECT_FALSE(killed(*zygote.begin()));
  const Ran second = run();
  EXPECT_TRUE(own_zygotes().contains(*zygote.begin()));
  EXPECT_EQ(second.weights, first.weights);
}

// A pool of several zygotes a backend, as the engine keeps for a grid.
class SeveralZygotes : public WarmRun {
 protected:
  static constexpr std::size_t kZygotes = 3;

  void SetUp() override {
    WarmRun::SetUp();
    std::ofstream(root_ / "endless.py") << "import time\n"
                                           "def strategy(df):\n"
                                           "    while True: time.sleep(0.05)\n";
    // Each run marks the interpreter it got: a worker forked from a zygote
    // that ran nothing but its start-up finds no mark.
    std::ofstream(root_ / "marks.py") << "import os, numpy\n"
                                         "def strategy(df):\n"
                                         "    print(os.environ['TMPDIR'])\n"
                                         "    print(getattr(numpy, 'quorvel_mark', 'unmarked'))\n"
                                         "    numpy.quorvel_mark = 'marked'\n"
                                         "    return df[['AAA']] * 0 + 0.25\n";
    spec_.warm = pool_;
  }

  std::expected<RunOutput, RunError> run(const RunSpec& spec, const sys::CancelToken& token) {
    return run_strategy(sandbox::SandboxBackend::landlock_only(), worker_command(), test_runtime(), spec, token,
                        [](std::string_view) {});
  }

  // The pool's zygote processes once all of them are up.
  std::set<pid_t> all_up(const std::set<pid_t>& before) {
    std::set<pid_t> up;
    const bool all = testing::eventually([&] {
      up = started(before, own_zygotes());
      return up.size() == kZygotes;
    });
    EXPECT_TRUE(all) << up.size() << " zygotes up";
    return up;
  }

  // The live workers below `zygote` (its leaders show the zygote's command
  // line, a killed worker none).
  static std::vector<pid_t> workers_of(pid_t zygote) {
    std::vector<pid_t> found;
    for (pid_t p : descendants(zygote)) {
      std::string line = read_bytes("/proc/" + std::to_string(p) + "/cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      if (line.find("--worker ") != std::string::npos) found.push_back(p);
    }
    return found;
  }

  // Starts `n` endless runs at once; once all of them forked their workers,
  // the zygotes they forked from. Then cancels them all.
  std::set<pid_t> zygotes_of_endless_runs(std::size_t n) {
    RunSpec endless = spec_;
    endless.file = "endless.py";
    endless.timeout = std::chrono::seconds(300);
    const sys::CancelToken token;
    std::vector<std::optional<std::expected<RunOutput, RunError>>> ends(n);
    std::set<pid_t> serving;
    {
      std::vector<std::jthread> runs;
      for (std::size_t i = 0; i < n; ++i) runs.emplace_back([&, i] { ends[i] = run(endless, token); });
      EXPECT_TRUE(testing::eventually([&] {
        serving.clear();
        std::size_t forked = 0;
        for (pid_t z : own_zygotes()) {
          const std::size_t below = workers_of(z).size();
          forked += below;
          if (below > 0) serving.insert(z);
        }
        return forked == n;
      })) << "the runs did not all fork from the zygotes";
      token.cancel();
    }
    for (const auto& end : ends) {
      EXPECT_TRUE(end && !*end) << "an endless run ended by itself";
      if (end && !*end) {
        EXPECT_EQ(end->error().kind(), RunError::Kind::Cancelled);
      }
    }
    return serving;
  }

  // Starts `n` gated runs with `seed` at once, each placed in a folder of its
  // own; once every one waits in its worker, how many each zygote serves.
  // Then lets them go and keeps what they printed.
  std::map<pid_t, std::size_t> zygotes_of_gated_runs(std::size_t n, std::uint32_t seed, std::vector<Ran>& ran_out) {
    RunSpec gated = spec_;
    gated.file = "gated.py";
    ran_out.assign(n, {});
    std::map<pid_t, std::size_t> serving;
    {
      std::vector<std::jthread> runs;
      for (std::size_t i = 0; i < n; ++i) {
        const fs::path place = place_ / ("gated-" + std::to_string(i));
        fs::create_directories(place);
        runs.emplace_back([&, i, place] {
          ran_out[i] = ran(run_strategy_placed({place, {}}, sandbox::SandboxBackend::landlock_only(), worker_command(),
                                               test_runtime(), gated, {}, seed));
        });
      }
      // Each worker waits for a mark in its run's code folder, once it runs there.
      std::vector<fs::path> waiting;
      EXPECT_TRUE(testing::eventually([&] {
        serving.clear();
        waiting.clear();
        for (pid_t z : own_zygotes()) {
          const std::vector<pid_t> below = workers_of(z);
          if (!below.empty()) serving[z] = below.size();
          for (pid_t w : below) {
            std::error_code ec;
            const fs::path folder = fs::read_symlink("/proc/" + std::to_string(w) + "/cwd", ec);
            if (!ec && fs::exists(folder / "gated.py")) waiting.push_back(folder);
          }
        }
        return waiting.size() == n;
      })) << "the runs did not all fork from the zygotes";
      for (const fs::path& folder : waiting) std::ofstream(folder / "go");
    }
    return serving;
  }

  std::shared_ptr<warm::WarmPool> pool_ = std::make_shared<warm::WarmPool>(kZygotes);
};

// Waits for the mark in its code folder, then prints as kStrategy does.
constexpr const char* kGated =
    "import os, sys, time\n"
    "def strategy(df):\n"
    "    while not os.path.exists('go'): time.sleep(0.02)\n"
    "    print(os.environ['TMPDIR'])\n"
    "    print(hash('quorvel'), hash(('a', 1.5)), list({'a', 'b', 'c', 'd', 'e', 'f'}), sys.flags.hash_randomization,\n"
    "          'PYTHONHASHSEED' in os.environ)\n"
    "    return df[['AAA']] * 0 + 0.25\n";

// A seed that runs will ask for many times gets as many zygotes as the
// unseeded runs, whether expected before its zygotes start ahead or before
// its first run; runs at once fork one below each, and every one of them
// hashes as CPython does under the seed. A seed only asked for again keeps one.
TEST_F(SeveralZygotes, ASeedExpectedManyTimesGetsAZygoteForEachRunAtOnce) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  std::ofstream(root_ / "gated.py") << kGated;
  (void)ran(run(spec_, {}));  // the pool learns how runs are fenced

  struct Case {
    const char* what;
    std::uint32_t seed;
    bool expected;
    bool ahead;
  };
  for (const Case& c : {Case{"expected, started ahead", 31415926, true, true},
                        Case{"expected, started at its first run", 27182818, true, false},
                        Case{"asked for again, not expected", 16180339, false, false}}) {
    SCOPED_TRACE(c.what);
    const std::string reference = reference_hashes(c.seed);
    ASSERT_FALSE(reference.empty());
    const std::size_t wanted = c.expected ? kZygotes : 1;
    const std::set<pid_t> before = own_zygotes();
    if (c.ahead) {
      ASSERT_TRUE(pool_->keep_ahead({c.seed}));
      pool_->expect_seed(c.seed);
      pool_->start_seeded({c.seed});
    } else {
      if (c.expected) pool_->expect_seed(c.seed);
      EXPECT_EQ(placed(c.seed).hashes, reference);
    }
    const std::set<pid_t> seeded = started(before, own_zygotes());
    EXPECT_EQ(seeded.size(), c.expected ? kZygotes : 0u) << "all start together, before or at the first run";
    // As many runs at once as the unseeded runs have zygotes.
    std::vector<Ran> runs;
    const std::map<pid_t, std::size_t> serving = zygotes_of_gated_runs(kZygotes, c.seed, runs);
    const std::set<pid_t> after = started(before, own_zygotes());
    EXPECT_EQ(after.size(), wanted);
    std::map<pid_t, std::size_t> spread;
    for (pid_t z : after) spread[z] = kZygotes / wanted;
    EXPECT_EQ(serving, spread) << "the runs at once did not fork evenly below the seed's zygotes";
    std::set<fs::path> folders;
    for (const Ran& r : runs) {
      EXPECT_EQ(r.hashes, reference) << "a zygote of the seed hashes otherwise";
      folders.insert(r.run_folder);
    }
    EXPECT_EQ(folders.size(), kZygotes);
  }
}

TEST_F(SeveralZygotes, RunsAtOnceForkFromEveryZygoteAndEachGetsAFreshFork) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  const std::set<pid_t> before = own_zygotes();
  spec_.file = "marks.py";
  const Ran first = ran(run(spec_, {}));
  EXPECT_EQ(first.hashes, "unmarked\n");
  const std::set<pid_t> zygotes = started(before, own_zygotes());
  ASSERT_EQ(zygotes.size(), kZygotes) << "the first run waits for all the zygotes of its backend";

  // As many runs at once as zygotes: one below each, side by side.
  EXPECT_EQ(zygotes_of_endless_runs(kZygotes), zygotes);

  constexpr int kRuns = 9;
  std::vector<Ran> runs(kRuns);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i) threads.emplace_back([this, &runs, i] { runs[i] = ran(run(spec_, {})); });
  }
  std::set<fs::path> folders;
  for (const Ran& r : runs) {
    EXPECT_EQ(r.hashes, "unmarked\n") << "a run found what another left in its interpreter";
    EXPECT_EQ(r.weights, first.weights);
    folders.insert(r.run_folder);
  }
  EXPECT_EQ(folders.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(own_zygotes(), zygotes) << "the runs forked from the zygotes that were up, and no other started";
}

TEST_F(SeveralZygotes, ADeadZygoteIsPassedOverAndReplacedBesideTheRuns) {
  QV_NEEDS_SANDBOX(sandbox::landlock_abi() > 0, "no Landlock on this machine");
  const std::set<pid_t> before = own_zygotes();
  const Ran first = ran(run(spec_, {}));
  const std::set<pid_t> zygotes = started(before, own_zygotes());
  ASSERT_EQ(zygotes.size(), kZygotes);
  const pid_t dead = *zygotes.begin();
  ::kill(dead, SIGKILL);
  ASSERT_TRUE(testing::eventually([dead] { return process_state(dead) == 'Z'; }));

  // The next runs fork from the live ones, as many at once as they are.
  std::set<pid_t> live = zygotes;
  live.erase(dead);
  EXPECT_EQ(zygotes_of_endless_runs(live.size()), live);
  // Meanwhile the dead one's place got a zygote of its own again.
  const std::set<pid_t> replaced = all_up(before);
  EXPECT_FALSE(replaced.contains(dead));
  EXPECT_TRUE(std::includes(replaced.begin(), replaced.end(), live.begin(), live.end()));
  // Proven only after its process shows, it serves once it is.
  EXPECT_TRUE(testing::eventually([&] { return zygotes_of_endless_runs(kZygotes) == replaced; }))
      << "the new zygote serves no run";
  EXPECT_EQ(ran(run(spec_, {})).weights, first.weights);
}

}  // namespace
}  // namespace qv::parent
