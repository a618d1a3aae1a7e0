// Tripwire labels of audit reports, the point-in-time row and the replay's
// comparison of returns.
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel-engine/checks/check_run.h"
#include "quorvel-engine/checks/pit_row.h"
#include "quorvel-engine/checks/same_returns.h"

namespace qv::checks {
namespace {

using audit::Class;

TEST(TripwireLabel, FirstMatchOfTamperRefusalAndSeal) {
  struct Case {
    const char* what;
    AuditReport report;
    std::optional<std::string> label;
  } cases[] = {
      {"nothing read", {}, "tripwire not sealed"},
      {"sealed, no hits", {{}, 0, true, false}, std::nullopt},
      {"sealed with hits", {{}, 2, true, false}, "strategy inspected the engine"},
      {"a refusal beats the seal", {{{"open", Class::Open}}, 0, true, false}, "strategy read data outside the engine"},
      {"the first refusal counts", {{{"fork", Class::Proc}, {"socket", Class::Net}}, 2, true, false}, "ran a process"},
      {"native", {{{"ctypes", Class::Native}}, 1, false, false}, "used native memory"},
      {"cache", {{{"pyc", Class::Cache}}, 1, true, false}, "strategy read data outside the engine"},
      {"forged", {{{"x", Class::Forge}}, 1, true, false}, "strategy inspected the engine"},
      {"tampered first", {{{"socket", Class::Net}}, 1, true, true}, "tripwire tampered"},
  };
  for (const auto& c : cases) EXPECT_EQ(tripwire_label(c.report), c.label) << c.what;

  TripwireCell cell;
  cell.offer(std::nullopt, std::nullopt);
  EXPECT_EQ(cell.get(), std::nullopt);
  cell.offer("used the network", Refused{{"used the network"}, {"socket.__new__"}});
  cell.offer("ran a process", Refused{{"ran a process"}, {"os.system"}});
  EXPECT_EQ(cell.get(), "used the network") << "the first label stays";
  EXPECT_EQ(cell.refused()->tried, std::vector<std::string>{"socket.__new__"}) << "with what its run tried";
}

// What the journal keeps of a run's audit: only a settled label, every kind
// once (the label's first), every attempt once, capped.
TEST(TripwireLabel, RefusedKeepsEveryKindAndAttemptOfASettledAudit) {
  EXPECT_FALSE(refused_of(AuditReport{}));
  EXPECT_FALSE(refused_of({{}, 0, true, false})) << "a clean seal";
  const AuditReport escaping{{{"open /etc/passwd", Class::Open},
                              {"socket.__new__", Class::Net},
                              {"open /etc/shadow", Class::Open},
                              {"subprocess.Popen", Class::Proc},
                              {"socket.__new__", Class::Net}},
                             5, true, false};
  const auto seen = refused_of(escaping);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->labels, (std::vector<std::string>{"strategy read data outside the engine", "used the network",
                                                    "ran a process"}));
  EXPECT_EQ(seen->tried, (std::vector<std::string>{"open /etc/passwd", "socket.__new__", "open /etc/shadow",
                                                   "subprocess.Popen"}));
  const auto tampered = refused_of({{{"os.system", Class::Proc}}, 1, true, true});
  ASSERT_TRUE(tampered);
  EXPECT_EQ(tampered->labels, (std::vector<std::string>{"tripwire tampered", "ran a process"}));

  AuditReport flood;
  flood.sealed = true;
  for (int i = 0; i < 40; ++i)
    flood.hits.push_back({"open /x" + std::to_string(i) + std::string(300, 'y'), Class::Open});
  const auto capped = refused_of(flood);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->tried.size(), 16u);
  EXPECT_EQ(capped->tried.front().size(), 200u);
}

TEST(PitRow, NamesFlaggedColumnsAndRetriesOnlyTimeAndCancel) {
  using pit::PitOutcome;
  using pit::SkipReason;
  using verdict_wire::RowStatus;
  EXPECT_EQ(verdict_wire::pit_row(PitOutcome::clean()).status, RowStatus::pass);
  EXPECT_EQ(verdict_wire::pit_row(PitOutcome::flagged({"fwd"}, 0)).label, "Not verified \u00b7 column `fwd` holds future values");
  EXPECT_EQ(verdict_wire::pit_row(PitOutcome::flagged({"a", "b", "c"}, 2)).label,
            "Not verified \u00b7 columns `a`, `b`, `c` and 2 more hold future values");
  EXPECT_FALSE(verdict_wire::pit_row(PitOutcome::flagged({"a"}, 0)).retry);
  for (auto [reason, retry] : {std::pair{SkipReason::out_of_time, true}, {SkipReason::cancelled, true},
                               {SkipReason::too_short, false}, {SkipReason::no_time_column, false}}) {
    const auto row = verdict_wire::pit_row(PitOutcome::skipped(reason));
    EXPECT_EQ(row.label, "data not point-in-time checked");
    EXPECT_EQ(row.retry, retry) << static_cast<int>(reason);
  }
}

TEST(SameReturns, TheTenthDigitIsEqualTheEighthIsNot) {
  const Returns recorded{{0.0123456789, NAN, -0.5}, RangeIndex{0, 1}};
  Returns replayed = recorded;
  EXPECT_TRUE(verdict_wire::same_returns(recorded, replayed));
  replayed.values[0] = 0.01234567891;
  EXPECT_TRUE(verdict_wire::same_returns(recorded, replayed));
  replayed.values[0] = 0.01234568;
  EXPECT_FALSE(verdict_wire::same_returns(recorded, replayed));
  replayed = recorded;
  replayed.values[1] = 0.0;
  EXPECT_FALSE(verdict_wire::same_returns(recorded, replayed)) << "NaN only matches NaN";
  replayed = recorded;
  replayed.index = RangeIndex{1, 1};
  EXPECT_FALSE(verdict_wire::same_returns(recorded, replayed));
  replayed = recorded;
  replayed.values.pop_back();
  EXPECT_FALSE(verdict_wire::same_returns(recorded, replayed));
}

}  // namespace
}  // namespace qv::checks
