/*
 * Exercises the engine's concurrency gate and its helpers: how many jobs run at once, what a
 * cancelled or throwing job answers, the limits on agent and Python runs, and the checks on run
 * ids, names and project files. The slot tests hold their jobs on a counter behind a mutex, so
 * that a test decides when jobs end and can look at the slots meanwhile. Tests that touch per-user
 * folders run their body in a throwaway home and return a problem as text, which is asserted empty
 * outside.
 */
#include "quorvel-engine/core/gate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "qv-sys/parallel.h"
#include "qv-sys/sha256.h"
#include "testing/cc/temp_dir.h"
#include "testing/cc/unprivileged.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file probe says no to each path, so no Python on the host steers the choice. Slot counts are
// not named here and keep the engine's defaults.
std::shared_ptr<core::Engine> test_engine() {
  // Built by hand: start-up would look for the real user's folders.
  return std::shared_ptr<core::Engine>(new core::Engine{
      .blocking = std::make_shared<sys::BlockingPool>(),
      .worker = {},
      .anchors_dir = std::nullopt,
      .cut_key_base = std::nullopt,
      .journal_extra = std::nullopt,
      .ledger_dir = std::nullopt,
      .python_choice = runtime::PythonChoice::choose(std::nullopt, [](const fs::path&) { return false; }),
  });
}

core::Ctx ctx_with(const sys::CancelToken& token) {
  return core::Ctx{json::Value(1), token, core::Out(core::make_reply_queue())};
}

// `body` as an unprivileged user whose per-user folders lie in a throwaway
// home; its answer ("" when all went well).
std::string in_throwaway_home(const std::function<std::string()>& body) {
  // mkdtemp rewrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/qv-gate-XXXXXX";
  if (!mkdtemp(tmpl)) return "no throwaway home";
  // mkdtemp makes the folder for its creator alone, so the handover has to come before the
  // unprivileged body uses it.
  qv::testing::hand_to_nobody(tmpl);
  std::string problem = qv::testing::run_unprivileged([&]() -> std::string {
    // Set before the body runs, so that each per-user folder it looks up lies below the throwaway
    // home; the 1 replaces a value already in the environment.
    setenv("QUORVEL_HOME", tmpl, 1);
    return body();
  });
  fs::remove_all(tmpl);
  return problem;
}

// Jobs that hold until released, counting how many have started.
struct Jobs {
  // Guards both counters. Held jobs and wait_started sleep on the same condition variable, so each
  // change wakes all of them: waking just one could pick a sleeper whose condition still fails.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  // Releases not yet used up. Each job takes one as it leaves, so a release made before a job
  // waits is not lost.
  int open_gates = 0;

  // The closure keeps a pointer to this object, which must therefore outlive each job, also one
  // whose request was cancelled.
  std::function<Result<int>()> job(int value) {
    return [this, value]() -> Result<int> {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      // Waiting lets go of the mutex, so other jobs can start and be counted while this one is
      // held.
      cv.wait(lock, [&] { return open_gates > 0; });
      --open_gates;
      return value;
    };
  }
  // Which held job leaves is not fixed: the first to wake and find an open gate takes it.
  void release_one() {
    std::lock_guard lock(mu);
    ++open_gates;
    cv.notify_all();
  }
  // The count never falls, so jobs that have ended still count towards n. After 5 s it gives
  // false, and a stuck gate fails the test instead of hanging it.
  bool wait_started(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return started >= n; });
  }
  int count() {
    std::lock_guard lock(mu);
    return started;
  }
};

TEST(Gate, TwoJobsRunAndAThirdWaitsUntilCancelledOrFreed) {
  auto engine = test_engine();
  Jobs jobs;
  sys::CancelToken t1, t2, t3, t4;
  // Each request has its own thread, since the gate holds its caller until there is an answer. The
  // async policy is named because a deferred call would not begin until get().
  auto run = [&](const sys::CancelToken& t, int v) {
    return std::async(std::launch::async, [&, t, v] { return gate::blocking<int>(ctx_with(t), *engine, jobs.job(v)); });
  };
  auto r1 = run(t1, 1), r2 = run(t2, 2);
  // Both slots must be held before the third request is sent, or it could take one of them.
  ASSERT_TRUE(jobs.wait_started(2));
  auto r3 = run(t3, 3);
  EXPECT_EQ(r3.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(jobs.count(), 2);

  // Cancelling the waiting request answers at once; its job never starts.
  t3.cancel();
  ASSERT_EQ(r3.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(r3.get(), std::unexpected(cancelled()));

  // Cancelling a running request answers at once too, but its job keeps the
  // slot until it ends.
  t2.cancel();
  ASSERT_EQ(r2.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(r2.get(), std::unexpected(cancelled()));
  // Only one request still waits for an answer, but jobs 1 and 2 both still run, so the fourth
  // finds no slot.
  auto r4 = run(t4, 4);
  EXPECT_EQ(r4.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(jobs.count(), 2);

  jobs.release_one();  // one of the two running jobs ends; the fourth starts
  ASSERT_TRUE(jobs.wait_started(3));
  // Three jobs started in all (1, 2 and 4) and three gates are opened, so each can end whichever
  // gate it takes.
  jobs.release_one();
  jobs.release_one();
  EXPECT_EQ(r4.get(), 4);
  EXPECT_EQ(r1.get(), 1);
  // The cancelled request's job gives its slot back when it ends, unseen.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polled, because the cancelled request's future has already been read and cannot tell when its
  // job ends.
  while (engine->work_slots.available() != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(engine->work_slots.available(), 2u);
}

// A grid's scoring takes its own slots, one per worker of the budget: as
// many scorings run at once as the machine runs workers, while the heavy
// jobs of every other request still share two.
TEST(Gate, ScoringSlotsFollowTheWorkerBudget) {
  std::string problem = in_throwaway_home([]() -> std::string {
    // A machine of two cores (CI) has no more workers to give.
    const std::size_t n = std::max<std::size_t>(std::min<std::size_t>(sys::usable_cores(), 5), 2);
    // With 8 usable cores n is 5, with 3 it is 3, and with 1 or 2 it is 2. A cap of 1 is still
    // expected to give two scoring slots.
    struct Case {
      const char* cap;
      std::size_t scoring;
    };
    for (const Case c : {Case{"5", n}, Case{"1", 2}}) {
      setenv("QUORVEL_RUN_WORKERS", c.cap, 1);
      auto engine = core::Engine::start(std::make_shared<sys::BlockingPool>());
      if (engine->score_slots.available() != c.scoring)
        return fmt::format("{} workers: {} scoring slots", c.cap, engine->score_slots.available());
      if (engine->work_slots.available() != 2) return "the heavy-work slots changed";
    }
    // The loop left the cap at 1; a cap of 5 gives the n slots that the k jobs below need to run
    // together.
    setenv("QUORVEL_RUN_WORKERS", "5", 1);
    auto engine = core::Engine::start(std::make_shared<sys::BlockingPool>());
    Jobs jobs;
    std::vector<std::future<Result<int>>> scored;
    const int k = static_cast<int>(n);
    for (int i = 0; i < k; ++i)
      scored.push_back(std::async(std::launch::async, [&, i] {
        // This overload is told which slots to take; the shorter one takes a heavy-work slot.
        return gate::blocking<int>(ctx_with(sys::CancelToken()), *engine, engine->score_slots, jobs.job(i));
      }));
    // Only noted here and judged after the releases: an early return would leave jobs held, and
    // the futures of std::async wait for their calls when destroyed.
    const bool all_ran = jobs.wait_started(k);
    const int ran = jobs.count();
    // Read while the scorings are still held; after their release a heavy-work slot taken by
    // mistake could be free again.
    const bool other_free = engine->work_slots.available() == 2;
    for (int i = 0; i < k; ++i) jobs.release_one();
    for (int i = 0; i < k; ++i)
      if (scored[i].get() != i) return "a scoring job lost its answer";
    if (!all_ran) return fmt::format("{} of {} scorings ran at once", ran, k);
    if (!other_free) return "a scoring took a heavy-work slot";
    return "";
  });
  EXPECT_EQ(problem, "");
}

TEST(Gate, AJobThatThrowsAnswersInternal) {
  // The failure is recorded in the user's report folder: run where that is a
  // throwaway home.
  std::string problem = in_throwaway_home([]() -> std::string {
    auto engine = test_engine();
    auto r = gate::blocking<int>(ctx_with(sys::CancelToken()), *engine,
                                 []() -> Result<int> { throw std::runtime_error("boom"); });
    if (r) return "the job's failure was not reported";
    if (r.error().code != code::internal || r.error().message.find("boom") == std::string::npos)
      return "wrong error: " + r.error().message;
    // A slot kept by a throwing job would be lost for good, and two such failures would block all
    // heavy work.
    if (engine->work_slots.available() != 2) return "the slot was not given back";
    return "";
  });
  EXPECT_EQ(problem, "");
}

// Each run takes a Python slot, and a run by any caller but the user an agent slot too. Two agent
// runs and two user runs therefore fill the four Python slots, and the fifth run is refused.
TEST(RunPermits, AgentAndPythonLimits) {
  auto engine = test_engine();
  auto a1 = core::run_permits(*engine, trust::Caller::headless);
  auto a2 = core::run_permits(*engine, trust::Caller::contained);
  ASSERT_TRUE(a1 && a2);
  auto a3 = core::run_permits(*engine, trust::Caller::outside);
  ASSERT_FALSE(a3);
  EXPECT_EQ(a3.error().message, "2 agent runs are already running; wait for one to finish");
  EXPECT_EQ(json::Value(a3.error().data), json::Value(json::Object{{"kind", "busy"}, {"limit", 2}}));
  EXPECT_EQ(a3.error().code, -32014);
  auto u1 = core::run_permits(*engine, trust::Caller::user);
  auto u2 = core::run_permits(*engine, trust::Caller::user);
  ASSERT_TRUE(u1 && u2);
  auto u3 = core::run_permits(*engine, trust::Caller::user);
  ASSERT_FALSE(u3);
  EXPECT_EQ(u3.error().message, "4 Python runs are already running; wait for one to finish");
  // With an agent slot free but no Python slot, the agent slot goes back.
  a1 = std::unexpected(cancelled());
  // Overwriting a1 dropped its permits and freed one slot of each sort. This user run takes the
  // Python one, so a4 finds an agent slot but no Python slot.
  auto u4 = core::run_permits(*engine, trust::Caller::user);
  ASSERT_TRUE(u4);
  auto a4 = core::run_permits(*engine, trust::Caller::headless);
  ASSERT_FALSE(a4);
  EXPECT_EQ(json::Value(a4.error().data), json::Value(json::Object{{"kind", "busy"}, {"limit", 4}}));
  // a2 still holds one of the two agent slots, so one free slot means that the refused a4 kept
  // none.
  EXPECT_EQ(engine->agent_slots.available(), 1u);
}

TEST(GateHelpers, RunIdsAndSecretFiles) {
  EXPECT_EQ(sys::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(gate::check_run_id("0123456789abcdef0123456789abcdef"));
  // In turn: upper-case digits, 31 digits and 33 digits.
  for (const char* bad : {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0"}) {
    auto r = gate::check_run_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "run_id must be 32 lowercase hex digits");
  }
  for (const char* secret : {".env", ".ENV.local", "config/.env.production"}) {
    auto r = gate::refuse_env_name(secret);
    ASSERT_FALSE(r) << secret;
    EXPECT_EQ(r.error().message, std::string(secret) + " is a .env file, which holds secrets: Quorvel does not read it");
    EXPECT_EQ(json::Value(r.error().data), json::Value(json::Object{{"kind", "secret_file"}, {"path", secret}}));
  }
  // The four template endings are let through, and a path whose last step is ".." names no .env
  // file.
  for (const char* plain : {".env.example", ".env.sample", ".env.template", ".env.dist", "env", ".env/..", "."})
    EXPECT_TRUE(gate::refuse_env_name(plain)) << plain;
}

class GateFiles : public ::testing::Test {
 protected:
  // The stream is a temporary, so the text is flushed and the file closed when the statement ends,
  // before a test reads it.
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((fs::path(root_) / rel).parent_path());
    std::ofstream(fs::path(root_) / rel) << text;
  }
  // Must stay declared before root_, which is initialised from it.
  qv::testing::TempDir dir_;
  std::string root_ = dir_.path().string();
};

TEST_F(GateFiles, ReadOnceIsBoundedAndNeverFollowsALink) {
  put("data/ten.txt", "0123456789");
  // The target counts from the link's own folder, so it leads to a file that can be read by its
  // own name; the refusal below is for the link itself.
  fs::create_symlink("ten.txt", fs::path(root_) / "data/link");
  // The limit is inclusive: ten bytes pass at 10 and are refused at 9.
  auto ok = gate::read_once(root_, "data/ten.txt", 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->bytes, "0123456789");
  EXPECT_EQ(ok->sha256, sys::sha256_hex("0123456789"));
  auto big = gate::read_once(root_, "data/ten.txt", 9);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "data/ten.txt is larger than 9 bytes");
  EXPECT_EQ(json::Value(big.error().data),
            json::Value(json::Object{{"kind", "too_large"}, {"path", "data/ten.txt"}, {"limit", 9}}));
  EXPECT_EQ(gate::read_once(root_, "data/link", 10).error().data.find("kind")->as_string(), "symlink");
  EXPECT_EQ(gate::read_once(root_, "data/none", 10).error().message, "file not found: data/none");
  EXPECT_EQ(gate::read_once(root_, "data", 10).error().message, "not a plain file: data");
  // No such file was made, yet the answer is not "file not found": the name is judged before the
  // disk is asked.
  EXPECT_EQ(gate::read_once(root_, "data/.env", 10).error().data.find("kind")->as_string(), "secret_file");
}

TEST_F(GateFiles, StoredRelFindsTheNameOnDisk) {
  put("data/prices.csv", "x");
  // The leading "./" and the doubled slash are gone from the answer.
  EXPECT_EQ(gate::stored_rel(root_, "./data//prices.csv"), "data/prices.csv");
  EXPECT_EQ(gate::stored_rel(root_, ".").error().message, ".: names no file");
  EXPECT_EQ(gate::stored_rel(root_, "data/none.csv").error().data.find("kind")->as_string(), "io_error");
  EXPECT_EQ(gate::stored_rel(root_, "../x").error().data.find("kind")->as_string(), "outside_project");
}

}  // namespace
}  // namespace qv
