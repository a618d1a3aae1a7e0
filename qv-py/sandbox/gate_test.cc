/*
 * Checks the gate and the helpers around it against hand-made statuses, so no real sandbox is
 * started. Each gate gets a lambda in place of the self-test, which lets a test pick the status or
 * count the calls. The other tests cover how a run's review flag becomes a permit, how the backend
 * setting is read, and what the status reply says. Refusal texts are compared in full, so a change
 * of wording in the code must be made here too.
 */
#include "qv-py/sandbox/gate.h"

#include "qv-py/sandbox/engine_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qv::sandbox {
namespace {

// The flag is derived from the backend's kind, so the two cannot disagree, and reason stays empty
// as it does after a pass. Tests that need an inconsistent status change a field afterwards.
SandboxStatus passed_with(SandboxBackend backend) {
  SandboxStatus s;
  s.passed = true;
  s.landlock_only = backend.kind == SandboxBackend::Kind::LandlockOnly;
  s.backend = backend;
  s.landlock = LandlockLevel::Full;
  return s;
}

TEST(SandboxGateTest, PermitsFollowTheDecisionTable) {
  SandboxStatus failed;
  failed.reason = "Landlock is not available on this kernel";
  // Has no reason at all, which makes permit() fall back to its own text.
  SandboxStatus failed_silent;
  // The setting named the backend that failed: nothing runs unboxed.
  SandboxStatus failed_required = failed;
  failed_required.required = true;
  failed_required.reason = "bwrap: exit status: 1: ";
  // Keeps a usable backend and loses only the flag, so the refusal in its row can come from
  // nothing but the missing flag.
  SandboxStatus passed_unknown = passed_with(SandboxBackend::bwrap("/usr/bin/bwrap"));
  passed_unknown.landlock_only.reset();
  auto bwrap = SandboxBackend::bwrap("/usr/bin/bwrap");
  auto landlock = SandboxBackend::landlock_only();

  struct Row {
    const char* name;
    SandboxStatus status;
    int requirement;
    // Holds either the permit or the whole refusal text, already wrapped by refusal().
    std::expected<RunPermit, std::string> expected;
  };
  std::string only_landlock = refusal("only Landlock is available here, and a run without a review needs bubblewrap");
  std::vector<Row> rows = {
      {"failed, reviewed", failed, 0, RunPermit::unsandboxed()},
      {"failed, unreviewed", failed, 1, std::unexpected(refusal("Landlock is not available on this kernel"))},
      {"failed without reason", failed_silent, 2, std::unexpected(refusal("the sandbox self-test did not pass"))},
      {"named backend failed, reviewed", failed_required, 0, std::unexpected(refusal("bwrap: exit status: 1: "))},
      {"passed, flag unknown", passed_unknown, 0, std::unexpected(refusal("the sandbox self-test did not pass"))},
      {"bwrap, reviewed", passed_with(bwrap), 0, RunPermit::with_backend(bwrap)},
      {"bwrap, unreviewed", passed_with(bwrap), 2, RunPermit::with_backend(bwrap)},
      {"landlock only, reviewed", passed_with(landlock), 0, RunPermit::new_boxed(landlock)},
      {"landlock only, unreviewed", passed_with(landlock), 1, std::unexpected(only_landlock)},
  };
  for (const Row& row : rows) {
    // Every row needs a gate of its own, because a gate keeps the first status it computes and
    // would answer later rows with it.
    SandboxGate gate([&] { return row.status; });
    auto got = gate.permit(row.requirement);
    // Must be an ASSERT: if the two sides differed, the code below would read a value or an error
    // that is not there.
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.name;
    if (got) {
      EXPECT_EQ(got->backend, row.expected->backend) << row.name;
      EXPECT_EQ(got->boxed, row.expected->boxed) << row.name;
    } else {
      EXPECT_EQ(got.error(), row.expected.error()) << row.name;
    }
  }
}

TEST(SandboxGateTest, SelfTestRunsOnceForConcurrentFirstRequests) {
  std::atomic<int> runs = 0;
  SandboxGate gate([&] {
    ++runs;
    // Holds the first self-test open long enough for other threads to ask while it is still
    // running; without the pause they might all come after it and prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return passed_with(SandboxBackend::bwrap("/usr/bin/bwrap"));
  });
  std::vector<std::thread> threads;
  std::atomic<int> granted = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // The requirements alternate between 0 and 1. Bubblewrap satisfies both, so all eight
      // threads must be granted, and a thread that saw an unfinished status would lower the count.
      if (gate.permit(i % 2) && gate.status().passed) ++granted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(granted.load(), 8);
}

TEST(RunPermitTest, OnlyAnExplicitReviewTakesTheReviewedRoad) {
  SandboxStatus landlock = passed_with(SandboxBackend::landlock_only());
  SandboxGate gate([&] { return landlock; });
  auto reviewed = run_permit(gate, false);
  ASSERT_TRUE(reviewed);
  EXPECT_TRUE(reviewed->boxed);
  // An unset flag must be refused just like an explicit true: only a clear false counts as
  // reviewed. Landlock alone shows the difference, since bubblewrap would permit either kind of
  // run.
  for (std::optional<bool> no_ask : {std::optional<bool>(true), std::optional<bool>()}) {
    auto refused = run_permit(gate, no_ask);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              refusal("only Landlock is available here, and a run without a review needs bubblewrap"));
  }
}

TEST(BackendSettingTest, NamesEachBackend) {
  EXPECT_EQ(parse_backend_setting("auto"), SandboxBackend::automatic());
  EXPECT_EQ(parse_backend_setting("landlock"), SandboxBackend::landlock_only());
  EXPECT_EQ(parse_backend_setting("bwrap"), SandboxBackend::bwrap(kDefaultBwrap));
  EXPECT_EQ(parse_backend_setting("bwrap:/opt/bwrap"), SandboxBackend::bwrap("/opt/bwrap"));
  // Near misses: "bwrap:" has the prefix but names no program, and "Bwrap" shows that case
  // matters.
  for (const char* bad : {"", "bwrap:", "Bwrap", "seatbelt"}) {
    auto parsed = parse_backend_setting(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), std::string("QUORVEL_SANDBOX_BACKEND names no sandbox backend (") + bad +
                                  "); use auto, bwrap, bwrap:<program> or landlock");
  }
}

TEST(SandboxStatusReplyTest, NoAskOnlyWithBubblewrap) {
  // A failed test can still know the Landlock level, so the reply is expected to say "partial"
  // while it names no backend.
  SandboxStatus failed;
  failed.reason = "bwrap: exit status: 67: qv-py worker: engine sandbox unavailable: a TCP connect was allowed";
  failed.landlock = LandlockLevel::Partial;
  struct Row {
    SandboxStatus status;
    bool passed;
    std::optional<std::string> backend, landlock;
    bool no_ask;
    std::optional<std::string> reason;
  };
  // The first two rows both passed with full Landlock and differ only in backend, so no_ask must
  // follow the backend and not the pass.
  std::vector<Row> rows = {
      {passed_with(SandboxBackend::bwrap("/usr/bin/bwrap")), true, "bwrap", "full", true, std::nullopt},
      {passed_with(SandboxBackend::landlock_only()), true, "landlock", "full", false, std::nullopt},
      {failed, false, std::nullopt, "partial", false, failed.reason},
  };
  for (const Row& row : rows) {
    StatusReply reply = status_reply(row.status);
    EXPECT_EQ(reply.passed, row.passed);
    EXPECT_EQ(reply.backend, row.backend);
    EXPECT_EQ(reply.landlock, row.landlock);
    EXPECT_EQ(reply.no_ask, row.no_ask);
    EXPECT_EQ(reply.reason, row.reason);
  }
}

}  // namespace
}  // namespace qv::sandbox
