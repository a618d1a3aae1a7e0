// Every file step of a recording and of a confirm spend failed in turn (a
// full disk and an I/O error, torn writes included): the ledger reads as it
// was or with exactly the new trial, a reported trial is always there, and
// the next recording goes on from what is on disk.
#include <gtest/gtest.h>

#include <cerrno>

#include "qv-journal/ledger/confirm_log.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "testing/cc/faulty_os.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;
using testing::trial;

// A user's ledgers with `trials` trials on the walk already, or none.
struct Ledgers {
  testing::TempDir tmp;
  LedgerStore store{tmp / "ledger"};
  Data data = random_walk(400, 1);
  Data grown = random_walk(401, 1);

  explicit Ledgers(int trials) {
    for (int n = 1; n <= trials; ++n) EXPECT_TRUE(store.record_tagged(data.view(), trial(n), {}, {}));
  }
  // The distinct trials the dataset's ledger holds, as a fresh reader sees them.
  std::size_t trials() const {
    auto id = LedgerStore::find(store.folder(), data.view());
    if (!id || !*id) return 0;
    auto bytes = LedgerStore::read_ledger(store.folder(), **id);
    return bytes && *bytes ? ledger::scan(**bytes).trial_keys.size() : 0;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store.folder(), ec))
      if (e.path().filename().string().ends_with(".tmp")) found.push_back(e.path().filename());
    return found;
  }
};

struct Scenario {
  const char* name;
  int trials_before;
  bool grow;  // the data grew a row: the window is written before the line
};
constexpr Scenario kScenarios[] = {{"new ledger", 0, false}, {"append", 2, false}, {"append after growth", 2, true}};

int steps_of(const Scenario& s) {
  Ledgers l(s.trials_before);
  testing::FaultyOs counter;
  sys::ScopedOs swap(counter);
  EXPECT_TRUE(l.store.record_tagged((s.grow ? l.grown : l.data).view(), trial(100), {}, {}));
  return counter.steps();
}

TEST(LedgerFault, EveryFailedStepLeavesTheCountAsItWasOrOneMore) {
  for (const Scenario& s : kScenarios) {
    const int steps = steps_of(s);
    ASSERT_GE(steps, 2) << s.name;
    struct Fault {
      int error;
      bool torn, from_then_on;
    };
    for (const Fault f : {Fault{ENOSPC, true, true}, Fault{ENOSPC, false, false}, Fault{EIO, true, false},
                          Fault{EIO, false, true}}) {
      for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(std::string(s.name) + ", errno " + std::to_string(f.error) + (f.torn ? " torn" : "") +
                     (f.from_then_on ? " from then on" : "") + ", step " + std::to_string(n));
        Ledgers l(s.trials_before);
        testing::FaultyOs faulty(
            {.at = n, .error = f.error, .kind = {}, .from_then_on = f.from_then_on, .torn = f.torn});
        std::expected<ledger::Recorded, JournalError> rec;
        {
          sys::ScopedOs swap(faulty);
          rec = l.store.record_tagged((s.grow ? l.grown : l.data).view(), trial(100), {}, {});
        }
        ASSERT_TRUE(faulty.fired());
        const std::size_t after = l.trials();
        const std::size_t before = static_cast<std::size_t>(s.trials_before);
        if (rec) {
          EXPECT_EQ(after, before + 1);
          EXPECT_EQ(rec->trials, before + 1);
        } else {
          EXPECT_TRUE(after == before || after == before + 1) << after;
        }
        EXPECT_EQ(l.leftovers(), std::vector<std::string>());

        // Nothing is lost: the next trial counts on from what the ledger holds.
        auto next = l.store.record_tagged(l.data.view(), trial(101), {}, {});
        ASSERT_TRUE(next) << next.error().display();
        EXPECT_EQ(next->trials, after + 1);
        EXPECT_EQ(l.trials(), after + 1);
        auto again = l.store.record_tagged(l.data.view(), trial(100), {}, {});
        ASSERT_TRUE(again);
        EXPECT_EQ(l.trials(), before + 2) << "the failed trial, recorded again, counts once";
      }
    }
  }
}

TEST(LedgerFault, EveryFailedStepOfASpendIsReportedAndRepairedByTheNext) {
  auto make = [](const testing::TempDir& tmp) { return ConfirmLog(tmp / "confirms", std::chrono::seconds(1)); };
  int steps;
  {
    testing::TempDir tmp;
    ASSERT_TRUE(make(tmp).append(std::string(32, 'a'), 1, 1));
    testing::FaultyOs counter;
    sys::ScopedOs swap(counter);
    ASSERT_TRUE(make(tmp).append(std::string(32, 'b'), 1, 1));
    steps = counter.steps();
  }
  for (bool torn : {true, false}) {
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE("step " + std::to_string(n) + (torn ? " torn" : ""));
      testing::TempDir tmp;
      const ConfirmLog log = make(tmp);
      ASSERT_TRUE(log.append(std::string(32, 'a'), 1, 1));
      testing::FaultyOs faulty({.at = n, .error = EIO, .kind = {}, .from_then_on = false, .torn = torn});
      std::expected<Spent, JournalError> spent;
      {
        sys::ScopedOs swap(faulty);
        spent = log.append(std::string(32, 'b'), 1, 1);
      }
      EXPECT_FALSE(spent) << "every step of a spend is needed for it to count";
      auto retry = log.append(std::string(32, 'b'), 1, 1);
      ASSERT_TRUE(retry) << retry.error().display();
      EXPECT_EQ(retry->seq, 2u);
      const auto scan = ConfirmScan::of(testing::read_bytes(log.file()));
      ASSERT_EQ(scan.entries.size(), 2u);
      EXPECT_EQ(scan.entries[1].line.prev, scan.entries[0].hash);
      EXPECT_FALSE(scan.torn_tail);
    }
  }
}

}  // namespace
}  // namespace qv
