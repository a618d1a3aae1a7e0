// A kill between a batch's journal lines and its ledger lines, at every file
// step: the next recording on the data puts the journal's trials that no
// ledger counts in the dataset's ledger, once each, so that the account and
// every project on the data count exactly the trials run.
#include "qv-journal/ledger/journal_trials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qv-journal/journal/journal_fixture.h"
#include "qv-journal/ledger/kept_floor.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-journal/ledger/ledger_session.h"
#include "qv-journal/ledger/trial_floors.h"
#include "testing/cc/crash_os.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The run of parameter set n on the data.
NewRun run_on(int n, const std::string& fingerprint) {
  NewRun run = testing::strategy_run(n);
  run.data_fingerprint = fingerprint;
  return run;
}

// Two projects on one dataset, as the engine records them: each batch's
// journal lines first, then its trials in the dataset's ledger.
struct Account {
  testing::TempDir tmp;
  testing::Data data = testing::random_walk(300, 7);
  std::string fingerprint = "sha256:" + data.sha;

  Account() {
    for (const char* name : {"a", "b", "spare"}) fs::create_directories(tmp / name);
  }
  fs::path ledgers() const { return tmp / "ledger"; }
  Journal journal(const char* project) const { return Journal(tmp / project, tmp / "anchors"); }

  void batch(const char* project, std::vector<int> numbers) const {
    std::vector<NewRun> runs;
    for (int n : numbers) runs.push_back(run_on(n, fingerprint));
    const AppendedAll written = journal(project).append_all(runs, std::string("lab"));
    std::vector<ledger::Trial> trials;
    for (const Appended& a : written.appended) {
      ledger::Trial t;
      t.input = testing::trial(0);
      t.input.trial_key = a.trial_key;
      trials.push_back(std::move(t));
    }
    if (trials.empty()) return;
    LedgerSession session(LedgerStore(ledgers()), data.view());
    (void)session.record_all(trials, {});
  }

  forward::KeptFloor floor(const char* project) const {
    auto taken =
        forward::KeptFloor::take(tmp / project, ledgers(), {fingerprint}, std::chrono::seconds(1), tmp / "anchors");
    EXPECT_TRUE(taken) << taken.error().display();
    return std::move(*taken);
  }

  // The next recording's first step: the project journal's trials on the
  // data beyond what the floor counts go in the dataset's ledger, unless its
  // ledgers show damage (their anchors count what their lines lost).
  std::size_t restore(const char* project) const {
    forward::KeptFloor kept = floor(project);
    if (!kept.damage().problems.empty() || kept.damage().missing > 0) return 0;
    auto beyond = journal(project).trials_beyond(fingerprint, *kept.keys());
    EXPECT_TRUE(beyond) << beyond.error().display();
    if (!beyond || beyond->empty()) return 0;
    std::vector<ledger::Trial> trials;
    for (const DataTrial& t : *beyond) trials.push_back(ledger::journal_trial(t));
    LedgerSession session(LedgerStore(ledgers()), data.view());
    for (const auto& recorded : session.record_all(trials, {})) EXPECT_TRUE(recorded) << recorded.error().display();
    return trials.size();
  }

  // The distinct trials the two journals hold.
  std::set<std::string> trials_run() const {
    std::set<std::string> out;
    for (const char* project : {"a", "b"}) {
      auto all = journal(project).trials_beyond(fingerprint, {});
      EXPECT_TRUE(all) << all.error().display();
      if (all)
        for (const DataTrial& t : *all) out.insert(t.trial_key);
    }
    return out;
  }
};

int steps_of_a_batch() {
  Account account;
  account.batch("a", {1, 2});
  testing::CrashOs counter(0, account.tmp / "spare");
  sys::ScopedOs swap(counter);
  account.batch("a", {3, 4, 5});
  return counter.steps();
}

TEST(JournalTrials, AKillAtAnyStepOfABatchLosesNoTrialFromTheCounts) {
  const int steps = steps_of_a_batch();
  ASSERT_GT(steps, 4);
  std::set<std::size_t> restored_at;
  for (int cut = 1; cut <= steps + 1; ++cut) {
    SCOPED_TRACE("cut at step " + std::to_string(cut) + " of " + std::to_string(steps));
    Account account;
    account.batch("a", {1, 2});
    account.batch("b", {2, 20});  // one trial shared with the first project
    testing::CrashOs crash(cut, account.tmp / "spare");
    {
      sys::ScopedOs swap(crash);
      account.batch("a", {3, 4, 5});
    }
    crash.lose_unsynced();

    const std::size_t restored = account.restore("a");
    restored_at.insert(restored);
    const std::size_t run = account.trials_run().size();
    EXPECT_EQ(forward::account_trials(account.ledgers()), run);
    EXPECT_EQ(account.floor("a").trials(), run);
    EXPECT_EQ(account.floor("b").trials(), run);
    // A second recording finds nothing left to put back.
    EXPECT_EQ(account.restore("a"), 0u);
    EXPECT_EQ(forward::account_trials(account.ledgers()), run);
  }
  // Some cut fell between the journal's write and the ledger's.
  EXPECT_TRUE(restored_at.contains(3)) << "no cut left the batch's trials out of the ledger";
}

// A ledger whose anchor counts a line the file lost: the journal's trial of
// it is not put back, which would count it twice.
TEST(JournalTrials, NothingIsPutBackWhileTheLedgersShowDamage) {
  Account account;
  account.batch("a", {1, 2});
  auto id = LedgerStore::find(account.ledgers(), account.data.view());
  ASSERT_TRUE(id && *id);
  const fs::path file = LedgerStore::jsonl(account.ledgers(), **id);
  std::string text = testing::read_bytes(file);
  testing::write_bytes(file, text.substr(0, text.rfind('\n', text.size() - 2) + 1));
  EXPECT_FALSE(account.floor("a").damage().problems.empty());
  EXPECT_EQ(account.floor("a").trials(), 2u);

  EXPECT_EQ(account.restore("a"), 0u);
  EXPECT_EQ(account.floor("a").trials(), 2u);
}

// Only the trials of runs recorded here on that data, each once, and none
// the floor counts already.
TEST(JournalTrials, TheJournalGivesEachUncountedTrialOnceWithItsCodeHash) {
  Account account;
  std::vector<NewRun> runs;
  for (int n : {1, 2, 1, 3}) runs.push_back(run_on(n, account.fingerprint));
  runs[3].data_fingerprint = "sha256:" + std::string(64, 'e');
  const AppendedAll written = account.journal("a").append_all(runs, std::string("lab"));
  ASSERT_EQ(written.appended.size(), 4u);
  const std::string code_hash = written.appended[0].entry.code_hash;
  const std::string one = written.appended[0].trial_key, two = written.appended[1].trial_key;

  auto all = account.journal("a").trials_beyond(account.fingerprint, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<DataTrial>{{one, code_hash}, {two, code_hash}}));
  auto beyond = account.journal("a").trials_beyond(account.fingerprint, {one});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(*beyond, (std::vector<DataTrial>{{two, code_hash}}));

  const ledger::Trial t = ledger::journal_trial((*all)[0]);
  EXPECT_EQ(t.input.trial_key, one);
  EXPECT_EQ(t.input.code_id, code_hash);
  EXPECT_EQ(t.input.by, "journal");
  EXPECT_FALSE(t.input.sandboxed);
  EXPECT_EQ(ledger::validate_trial(t.input, t.box, std::nullopt), std::nullopt);

  // A journal without its anchor reads as imported: none of its runs is put back.
  fs::remove_all(account.tmp / "anchors");
  fs::create_directories(account.tmp / "anchors");
  auto imported = account.journal("a").trials_beyond(account.fingerprint, {});
  ASSERT_TRUE(imported);
  EXPECT_TRUE(imported->empty());
}

}  // namespace
}  // namespace qv
