// The shot ledger and the replayed shots state on real files: spending,
// grading, settling lost shots, the replay's rules and the family questions.
#include "qv-journal/chains/shot_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "qv-journal/chains/chain_fixture.h"

namespace qv::shots {
namespace {

namespace fs = std::filesystem;
using testing::id32;
using testing::read_file;
using testing::write_file;

// Test time starts at 1,000 s, and a minute is 60 s, both in nanoseconds. The usual reply time
// kNow + kMinute is therefore 1,060 s, and no result depends on the real clock.
constexpr std::uint64_t kNow = 1'000'000'000'000;
constexpr std::uint64_t kMinute = 60'000'000'000;

// The offset keeps family ids apart from the small numbers used for ideas: fam(1) is id32(2001),
// idea 1 is id32(1).
std::string fam(int n) { return id32(2000 + n); }

SpendPlan plan_like(const ShotLine& l) {
  // Filled by position, so this list must follow the member order of SpendPlan; a member added in
  // the middle there has to be added at the same place here.
  return {l.slice_id, l.project_hash, l.code_id, l.run_id, l.run, l.costs, l.level, l.last, l.lease,
          l.reply_ns, l.step, l.origin, l.path};
}

PlanStep<std::string> plan(std::uint64_t reply, bool last = false, Origin origin = Origin::harness) {
  // Captures by value, since the step runs after this function's parameters are gone. It ignores
  // the family it is given, so the ledger's own checks alone decide the outcome.
  return [=](const Family&) -> std::expected<SpendPlan, std::string> {
    SpendPlan p = plan_like(testing::sample_spent());
    p.reply_ns = reply;
    p.last = last;
    p.origin = origin;
    return p;
  };
}

// Gives numbers only to a closing grade. `finished` is true even with a reason such as
// "lease_lost" or "cancelled", so these results are not exact copies of what the ledger writes for
// a lost shot.
Graded result(Grade grade, bool closing = false, std::optional<std::string> reason = std::nullopt) {
  Graded g;
  g.grade = grade;
  g.finished = true;
  g.closed_after_numbers = closing;
  g.reason = std::move(reason);
  if (closing) g.numbers = json::Object{{"sharpe", 1.1}};
  g.raw = tested::Raw{};
  g.seal = {SealLevel::not_sealed, {"headless"}};
  return g;
}

// Every test gets its own Places. `places` must stay declared before `ledger`, because members are
// initialised in that order and the ledger is built from it.
struct Ledger : ::testing::Test {
  testing::Places places;
  ShotLedger ledger{places.shots()};

  Shots state() const {
    auto s = ledger.read();
    // The message is evaluated only when the check fails, so error() is not called on a good
    // result. The empty Shots returned after a failure lets the test run on, already marked as
    // failed.
    EXPECT_TRUE(s) << s.error().display();
    return s ? std::move(*s) : Shots{};
  }
  template <class R = std::string>
  SpendOutcome<R> spend(int idea, std::vector<std::string> ids, std::uint64_t now, const PlanStep<R>& step,
                        std::uint64_t floor = 0) const {
    auto out = ledger.spend<R>(std::move(ids), id32(idea), now, floor, step);
    EXPECT_TRUE(out) << out.error().display();
    // The fallback only satisfies the return type. A test that expects FamilyClosed still fails in
    // that case, through the check above.
    return out ? *out : SpendOutcome<R>(spend::FamilyClosed{});
  }
  // Appends a line as it stands, past the ledger's own rules.
  void append_raw(ShotLine line) const {
    const ChainFile& file = ledger.chain();
    auto lock = file.lock(true);
    // A fatal assertion in a helper returns from the helper, not from the calling test; later
    // checks there still run.
    ASSERT_TRUE(lock);
    auto chain = file.read_locked<ShotLine>();
    ASSERT_TRUE(chain);
    auto appended = file.append(*chain, std::move(line));
    ASSERT_TRUE(appended) << appended.error().display();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string text = read_file(ledger.chain().path());
    // Takes only text that ends in a newline: "a\nb" gives one line, "a", and an unfinished tail
    // is left out.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    return out;
  }
  std::string anchor() const { return read_file(*ledger.chain().anchor_path()); }
};

// Takes the shot number as given, unlike a real spend, which derives it from the family's count.
// Tests can so build lines the ledger itself would not write.
ShotLine spent_line(int idea, std::vector<std::string> ids, std::uint64_t shot, std::uint64_t reply) {
  ShotLine l = testing::sample_spent(idea);
  l.family_ids = std::move(ids);
  l.shot = shot;
  l.reply_ns = reply;
  return l;
}

TEST_F(Ledger, AnEmptyLedgerHasNothing) {
  const Shots s = state();
  EXPECT_TRUE(s.shots.empty());
  EXPECT_TRUE(s.problems.empty());
  EXPECT_EQ(s.machine(kNow), (Machine{0, 0, 0}));
  EXPECT_EQ(s.lost(fam(1)), 0u);
}

TEST_F(Ledger, ASpendAppendsTheSpentLineAndCountsItsFamilies) {
  // The ids arrive unsorted and with fam(2) twice. The stored line must hold them sorted and once
  // each, and the anchor must count fam(2) as 1, not 2.
  auto out = spend(1, {fam(2), fam(1), fam(2)}, kNow, plan(kNow + kMinute));
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(out));
  EXPECT_EQ(std::get<spend::Spent>(out).shot, 1u);
  ASSERT_EQ(lines().size(), 1u);
  auto line = ShotLine::deserialize(lines()[0]);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->family_ids, (std::vector{fam(1), fam(2)}));
  EXPECT_EQ(line->status, Status::spent);
  EXPECT_EQ(line->padded, true);
  EXPECT_EQ(line->v, 1u);
  EXPECT_EQ(line->ts, kNow);
  EXPECT_EQ(line->seq, 1u);
  // Checks the anchor's exact text, so a change to its key order or spacing shows up here.
  EXPECT_NE(anchor().find("\"counts\":{\"" + fam(1) + "\":1,\"" + fam(2) + "\":1}"), std::string::npos);

  // The same idea again, even once its family is closed, is its shot.
  EXPECT_EQ(std::get<spend::IdeaUsed>(spend(1, {fam(3)}, kNow, plan(kNow + kMinute))).shot, 1u);
  // Another idea on the families waits for the pending grade.
  EXPECT_EQ(std::get<spend::FamilyBusy>(spend(2, {fam(2)}, kNow, plan(kNow + 2 * kMinute))).reply_ns, kNow + kMinute);
  // A first-sight shot with a run is unpadded and of version 2.
  auto with_run = [&](const Family&) -> std::expected<SpendPlan, std::string> {
    SpendPlan p = plan_like(testing::sample_spent());
    p.origin = Origin::first_sight;
    // A reply time equal to now is allowed; only an earlier one is refused.
    p.reply_ns = kNow;
    p.run = ShotRun::make(json::Object{{"n", 1}}, std::string(64, 'b'));
    return p;
  };
  // fam(9) has no other shot, so the pending shot of idea 1 does not hold this spend up.
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(spend(3, {fam(9)}, kNow, PlanStep<std::string>(with_run))));
  // This is the chain's second line: the refused spend of idea 2 appended nothing.
  auto third = ShotLine::deserialize(lines().back());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->v, 2u);
  EXPECT_EQ(third->padded, false);
}

TEST_F(Ledger, BadIdsFailBeforeAnythingIsLocked) {
  std::vector<std::string> many;
  // All 65 ids are distinct, so removing duplicates cannot bring the list down to the limit of 64.
  for (int i = 0; i < 65; ++i) many.push_back(id32(i));
  // Four ways to fail: too many families, capital hex digits, an idea id of 31 digits, and no
  // family at all. They share one message.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {many, id32(1)}, {{std::string(32, 'A')}, id32(1)}, {{fam(1)}, id32(1).substr(1)}, {{}, id32(1)}};
  for (const auto& [ids, idea] : cases) {
    // Calls the ledger directly, because the fixture's spend() treats an error as a test failure.
    auto out = ledger.spend<std::string>(ids, idea, kNow, 0, plan(kNow + kMinute));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), JournalError::invalid("a shot has 1 to 64 families; family and idea ids are 32 hex digits"));
  }
  EXPECT_FALSE(fs::exists(places.vault));
}

TEST_F(Ledger, APastReplyTimeOrARefusalAppendsNothing) {
  auto past = ledger.spend<std::string>({fam(1)}, id32(1), kNow, 0, plan(kNow - 1));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), JournalError::invalid("the reply time is in the past"));
  // The refusal carries the count the step saw. With no shots on the family and a floor of 4, the
  // count is 4 and the refusal 4 + 7 = 11, which shows that the floor reaches the planning step
  // and that the refusal type is the caller's own.
  auto refuse = [](const Family& f) -> std::expected<SpendPlan, int> { return std::unexpected(int(f.count) + 7); };
  auto refused = spend<int>(1, {fam(1)}, kNow, PlanStep<int>(refuse), 4);
  ASSERT_TRUE(std::holds_alternative<spend::Refused<int>>(refused));
  EXPECT_EQ(std::get<spend::Refused<int>>(refused).refusal, 11);
  EXPECT_TRUE(lines().empty());
}

TEST_F(Ledger, GradingWaitsForTheReplyTimeAndHappensOnce) {
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(spend(1, {fam(1)}, kNow, plan(kNow + kMinute))));
  auto none = ledger.grade(id32(9), result(Grade::Promising), kNow + kMinute);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), JournalError::invalid("no such shot"));
  // One nanosecond short of the reply time; the failed attempt leaves the shot pending, so the
  // next call can still grade it.
  auto early = ledger.grade(id32(1), result(Grade::Promising), kNow + kMinute - 1);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), JournalError::invalid("a shot is graded at its reply time, not before"));
  auto graded = ledger.grade(id32(1), result(Grade::Promising), kNow + kMinute);
  ASSERT_TRUE(graded);
  EXPECT_FALSE(*graded);
  auto again = ledger.grade(id32(1), result(Grade::Promising), kNow + kMinute);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), JournalError::invalid("the shot is graded already"));

  const Shots s = state();
  ASSERT_EQ(s.shots.size(), 1u);
  // Until the reply time a padded shot reads as not supported, even though its graded line already
  // says Promising. The reader cannot learn the result early from the state.
  EXPECT_EQ(s.shots[0].grade(kNow + kMinute - 1), Grade::NotSupported);
  EXPECT_EQ(s.shots[0].grade(kNow + kMinute), Grade::Promising);
  EXPECT_EQ(s.machine(kNow + kMinute), (Machine{1, 1, 0}));

  // A cancelled shot is graded before its reply time.
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(spend(2, {fam(2)}, kNow, plan(kNow + kMinute))));
  // Graded at kNow, a full minute before its reply, which the same call with an ordinary result
  // would refuse.
  auto cancelled = ledger.grade(id32(2), result(Grade::NotSupported, false, "cancelled"), kNow);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
}

TEST_F(Ledger, AClosingGradeClosesTheFamilyAndTheMarkOutlivesItsLine) {
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(spend(1, {fam(1)}, kNow, plan(kNow + kMinute, true))));
  auto graded = ledger.grade(id32(1), result(Grade::Promising, true), kNow + kMinute);
  ASSERT_TRUE(graded && !*graded);
  // The mark is written along with the graded line, one for each family of the shot.
  EXPECT_NE(anchor().find("\"marks\":[\"closed:" + fam(1) + "\"]"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<spend::FamilyClosed>(spend(2, {fam(1)}, kNow + kMinute, plan(kNow + 2 * kMinute))));
  // The idea check comes before the closure check, so an idea that has its shot is told so instead
  // of hearing that the family is closed.
  EXPECT_EQ(std::get<spend::IdeaUsed>(spend(1, {fam(1)}, kNow + kMinute, plan(kNow + 2 * kMinute))).shot, 1u);

  // The anchor lost and the graded line written again by someone else: the
  // grade marks an anchor that reads back, so the family stays closed.
  const auto all = lines();
  fs::remove(*ledger.chain().anchor_path());
  // Repeating the graded line gives the replay a problem to report. That sends the next grade down
  // the path that marks the anchor; on a sound chain it would fail as graded already.
  write_file(ledger.chain().path(), all[0] + "\n" + all[1] + "\n" + all[1] + "\n");
  auto marked = ledger.grade(id32(1), result(Grade::Promising, true), kNow + kMinute);
  ASSERT_TRUE(marked) << marked.error().display();
  EXPECT_TRUE(*marked);
  auto lines_after = lines();
  // Still the three lines written above: this path changes the anchor and appends nothing.
  EXPECT_EQ(lines_after.size(), 3u);
  const Shots s = state();
  ASSERT_EQ(s.anchor.v, 1u);
  EXPECT_EQ(s.anchor.broken, "a graded line Quorvel did not write");
  EXPECT_TRUE(s.anchor.marks.contains("closed:" + fam(1)));
  // It names the last accepted line: the copy repeats seq 2.
  EXPECT_EQ(s.anchor.seq, 2u);
  EXPECT_TRUE(std::any_of(s.problems.begin(), s.problems.end(),
                          [](const ChainProblem& p) { return p.kind == ChainProblemKind::EditedBefore; }));
  // Closed by the mark alone, without asking for the grade of a shot on a chain that has problems.
  EXPECT_TRUE(s.families({fam(1)}, 0).closed);
  EXPECT_TRUE(std::holds_alternative<spend::FamilyClosed>(spend(2, {fam(1)}, kNow + kMinute, plan(kNow + 2 * kMinute))));
}

TEST_F(Ledger, APendingShotIsLostFiveMinutesAfterItsReplyTime) {
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(spend(1, {fam(1)}, kNow, plan(kNow + kMinute))));
  // The reply is due at 1,060 s and the grace lasts 300 s, so the deadline is 1,360 s. At that
  // very moment the shot is not yet lost, because the comparison is strict; one nanosecond later
  // it is.
  const std::uint64_t deadline = kNow + kMinute + 5 * kMinute;
  ASSERT_TRUE(ledger.settle_lost(deadline));
  EXPECT_EQ(lines().size(), 1u);
  // The next spend settles it first, then waits for nothing.
  auto out = spend(2, {fam(1)}, deadline + 1, plan(deadline + kMinute));
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(out));
  // A lost shot stays spent: the family's count remains 1, so the next shot is number 2.
  EXPECT_EQ(std::get<spend::Spent>(out).shot, 2u);
  ASSERT_EQ(lines().size(), 3u);
  auto lost = ShotLine::deserialize(lines()[1]);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->status, Status::graded);
  EXPECT_EQ(lost->reason, "lease_lost");
  EXPECT_EQ(lost->grade, Grade::NotSupported);
  // The settling line carries the time of the spend that settled it, not the time the grace ran
  // out.
  EXPECT_EQ(lost->ts, deadline + 1);
  // A lost shot has an empty raw object and a seal without breaks, which differs from leaving
  // those members out.
  EXPECT_NE(lines()[1].find(R"("raw":{},"seal":{"level":"not_sealed","breaks":[]})"), std::string::npos);
}

TEST_F(Ledger, TheReplayRefusesLinesThatBreakTheLedgersRules) {
  // The second line repeats number 1 on a family that already counts 1, and the third gives idea 1
  // another shot. The fourth is accepted with number 2, which shows that a refused line does not
  // raise the count. The fifth grades an idea that was never spent.
  append_raw(spent_line(1, {fam(1)}, 1, kNow));
  append_raw(spent_line(2, {fam(1)}, 1, kNow));
  append_raw(spent_line(1, {fam(2)}, 5, kNow));
  append_raw(spent_line(3, {fam(1)}, 2, kNow));
  append_raw(graded_line(spent_line(4, {fam(4)}, 1, kNow), result(Grade::NotSupported), kNow));
  const Shots s = state();
  std::vector<std::pair<std::uint64_t, std::string>> found;
  for (const auto& p : s.problems) found.emplace_back(*p.seq, p.detail);
  EXPECT_EQ(found, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {2, "a shot number below its families' count"},
                       {3, "a second shot for one idea"},
                       {5, "a graded line with no spent line"}}));
  ASSERT_EQ(s.shots.size(), 2u);
  EXPECT_EQ(s.shots[1].spent.idea_id, id32(3));
  // Problems anywhere in the chain withhold the grades of every shot, including those whose own
  // lines were accepted.
  for (const Shot& shot : s.shots) EXPECT_EQ(shot.grade(kNow), std::nullopt);
  EXPECT_FALSE(s.families({fam(1)}, 0).histories(kNow));
}

TEST_F(Ledger, AGradedLineMustRepeatItsSpentLineAndKeepItsTime) {
  // `change` edits a graded line that is otherwise correct, so each case breaks or bends a single
  // rule. Key order in costs does not matter, but the last bit of a level does, and so does 5.0 in
  // place of 5. Being early is a problem for an ordinary grade and none for a lost one.
  struct Case {
    const char* name;
    std::function<void(ShotLine&)> change;
    std::uint64_t graded_at;
    std::optional<std::string> problem;
  } cases[] = {
      {"costs reordered", [](ShotLine& g) { g.costs = json::Object{{"source", "stated"}, {"commission_bps", 5}}; },
       kNow, std::nullopt},
      {"level in the last bit",
       [](ShotLine& g) { g.level.confirmed = std::nextafter(g.level.confirmed, 1.0); }, kNow,
       "a graded line that differs from its spent line"},
      {"costs 5.0", [](ShotLine& g) { g.costs = json::Object{{"commission_bps", 5.0}, {"source", "stated"}}; }, kNow,
       "a graded line that differs from its spent line"},
      {"a nanosecond early", [](ShotLine&) {}, kNow - 1, "a grade written before the reply time"},
      {"lost at the same moment", [](ShotLine& g) { g.reason = "lease_lost"; }, kNow - 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh files for each case keep the numbering fixed: the spent line is seq 1 and the graded
    // line seq 2.
    testing::Places fresh;
    ShotLedger own(fresh.shots());
    const ShotLine spent = spent_line(1, {fam(1)}, 1, kNow);
    ShotLine graded = graded_line(spent, result(Grade::NotSupported), c.graded_at);
    c.change(graded);
    for (const ShotLine& l : {spent, graded}) {
      auto lock = own.chain().lock(true);
      auto chain = own.chain().read_locked<ShotLine>();
      ASSERT_TRUE(chain && own.chain().append(*chain, l));
    }
    auto s = own.read();
    ASSERT_TRUE(s);
    if (c.problem) {
      ASSERT_EQ(s->problems.size(), 1u);
      EXPECT_EQ(s->problems[0].detail, *c.problem);
      EXPECT_EQ(s->problems[0].seq, 2u);
    } else {
      EXPECT_TRUE(s->problems.empty());
      EXPECT_TRUE(s->shots[0].graded);
    }
  }
}

TEST_F(Ledger, AnUnpaddedShotCountsFromItsGradedLine) {
  ShotLine spent = spent_line(1, {fam(1)}, 1, kNow);
  spent.origin = Origin::first_sight;
  spent.padded = false;
  append_raw(spent);
  Graded g = result(Grade::Promising);
  // The reply time is kNow but the line is written a minute later. Without padding the grade
  // becomes visible at the line's own time, so the last nanosecond before it still reads as not
  // supported.
  append_raw(graded_line(spent, g, kNow + kMinute));
  const Shots s = state();
  ASSERT_TRUE(s.problems.empty());
  EXPECT_EQ(s.shots[0].grade(kNow + kMinute - 1), Grade::NotSupported);
  EXPECT_EQ(s.shots[0].grade(kNow + kMinute), Grade::Promising);
}

TEST_F(Ledger, LostShotsAreWhatTheAnchorCountedBeyondTheChain) {
  for (int i = 1; i <= 3; ++i) append_raw(spent_line(i, {fam(1)}, static_cast<std::uint64_t>(i), kNow));
  Shots s = state();
  // Edits the anchor in memory only; the answers below are worked out again from it at each call.
  // It counts 5 where the chain holds 3, so 2 are lost and the family's count follows the larger
  // number.
  s.anchor.counts[fam(1)] = 5;
  EXPECT_EQ(s.lost(fam(1)), 2u);
  EXPECT_EQ(s.families({fam(1)}, 0).count, 5u);
  EXPECT_EQ(s.machine(kNow), (Machine{1, 5, 0}));
  s.anchor.counts[fam(1)] = 2;
  // An anchor that counts fewer shots than the chain, 2 against 3, means nothing lost; the
  // difference must not wrap below zero.
  EXPECT_EQ(s.lost(fam(1)), 0u);
  // A floor above both counts wins: 7 over 3 and 2.
  EXPECT_EQ(s.families({fam(1)}, 7).count, 7u);
}

// A chain cut behind its anchor may have lost an idea's spent line: no shot
// of the families it lost is spent again, for that idea or another.
TEST_F(Ledger, NoShotIsSpentOnFamiliesTheChainLostAShotOf) {
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(spend(1, {fam(1)}, kNow, plan(kNow + kMinute))));
  ASSERT_TRUE(std::holds_alternative<spend::Spent>(spend(2, {fam(2)}, kNow, plan(kNow + kMinute))));
  const std::vector<std::string> before = lines();
  ASSERT_EQ(before.size(), 2u);
  write_file(ledger.chain().path(), before[1] + "\n");  // the first idea's spent line cut
  EXPECT_FALSE(state().problems.empty());

  // Ten minutes on, the shot of idea 2 is past its reply and grace, so it is settled first and
  // cannot be the reason a spend is turned down.
  const std::uint64_t later = kNow + 10 * kMinute;
  // The chain no longer knows idea 1, so the idea check finds nothing. The anchor's count for
  // fam(1) is what prevents a second shot.
  EXPECT_TRUE(std::holds_alternative<spend::ShotsLost>(spend(1, {fam(1)}, later, plan(later + kMinute))));
  // One family with a lost shot is enough to stop the spend, although fam(4) alone would pass.
  EXPECT_TRUE(std::holds_alternative<spend::ShotsLost>(spend(3, {fam(1), fam(4)}, later, plan(later + kMinute))));
  EXPECT_EQ(state().shots.size(), 1u);
  // A family the chain lost nothing of still spends.
  EXPECT_TRUE(std::holds_alternative<spend::Spent>(spend(4, {fam(4)}, later, plan(later + kMinute))));
}

TEST_F(Ledger, FamilyClosure) {
  Shots none;
  // No shots at all: the mark closes the family by itself, at time 0 as well, and a mark on one of
  // several ids is enough.
  none.anchor.marks.insert("closed:" + fam(1));
  EXPECT_TRUE(none.families({fam(2), fam(1)}, 0).closed_after_numbers(0));

  // These lines are appended without closing marks, so the grades alone decide. Only a last shot
  // with a closing Promising grade closes the family; a lost last shot leaves it open.
  struct Case {
    const char* name;
    bool last;
    Graded graded;
    bool padded;
    bool closes;
  } cases[] = {
      {"last Promising", true, result(Grade::Promising, true), true, true},
      {"last Promising unpadded", true, result(Grade::Promising, true), false, true},
      {"last lost", true, result(Grade::NotSupported, false, "lease_lost"), true, false},
      {"Promising not last", false, result(Grade::Promising), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Places fresh;
    ShotLedger own(fresh.shots());
    ShotLine spent = spent_line(1, {fam(1)}, 1, kNow);
    spent.last = c.last;
    if (!c.padded) {
      spent.origin = Origin::first_sight;
      spent.padded = false;
    }
    // Grades the padded shot at its reply time and the unpadded one a minute later, so that in
    // both cases `graded_at` is the first moment the grade is visible.
    const std::uint64_t graded_at = kNow + (c.padded ? 0 : kMinute);
    for (const ShotLine& l : {spent, graded_line(spent, c.graded, graded_at)}) {
      auto lock = own.chain().lock(true);
      auto chain = own.chain().read_locked<ShotLine>();
      ASSERT_TRUE(chain);
      ASSERT_TRUE(own.chain().append(*chain, l));
    }
    auto s = own.read();
    ASSERT_TRUE(s);
    const Family f = s->families({fam(1)}, 0);
    EXPECT_FALSE(f.closed_after_numbers(graded_at - 1));
    EXPECT_EQ(f.closed_after_numbers(graded_at), c.closes);
  }
}

TEST_F(Ledger, HistoriesAndRepeats) {
  append_raw(spent_line(1, {fam(1)}, 1, kNow));
  append_raw(graded_line(spent_line(1, {fam(1)}, 1, kNow), result(Grade::Promising), kNow));
  append_raw(spent_line(2, {fam(1)}, 2, kNow + kMinute));
  // Written a minute before the reply time, which the replay accepts because the shot is graded as
  // lost.
  append_raw(graded_line(spent_line(2, {fam(1)}, 2, kNow + kMinute), result(Grade::NotSupported, false, "lease_lost"),
                         kNow));
  append_raw(spent_line(3, {fam(1)}, 3, kNow + 2 * kMinute));
  const Shots s = state();
  ASSERT_TRUE(s.problems.empty());
  const Family f = s.families({fam(1), fam(2)}, 0);
  // At this time shot 1 reads Promising, shot 2 is lost and shot 3 is still pending; the last two
  // both read as not supported. fam(2) has no shots and keeps its place as an empty list.
  auto h = f.histories(kNow + kMinute);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (std::vector<std::vector<Grade>>{{Grade::Promising, Grade::NotSupported, Grade::NotSupported}, {}}));

  // The lost shot of the same code and charge is a repeat as readily as a graded one.
  json::Object costs{{"source", "other"}, {"commission_bps", 5}};
  ASSERT_NE(f.repeat_of("s.py", costs), nullptr);
  // Several shots match, and the earliest in the chain is returned. The source value does not
  // matter, only that one is given.
  EXPECT_EQ(f.repeat_of("s.py", costs)->spent.idea_id, id32(1));
  EXPECT_EQ(f.repeat_of("t.py", costs), nullptr);
}

TEST(ShotFamily, SameCharge) {
  using json::Object;
  EXPECT_TRUE(family::same_charge(Object{{"commission_bps", 5}, {"source", "a"}}, Object{{"source", "b"}, {"commission_bps", 5}}));
  // An integer and a floating-point 5 are different charges, matching the replay's rule for costs.
  EXPECT_FALSE(family::same_charge(Object{{"commission_bps", 5}}, Object{{"commission_bps", 5.0}}));
  // A rate given as 1 on one side and absent on the other is a difference; absence is not read as
  // zero.
  EXPECT_FALSE(family::same_charge(Object{{"slippage_bps", 1}}, Object{}));
  EXPECT_FALSE(family::same_charge(Object{{"source", "a"}}, Object{}));
  EXPECT_TRUE(family::same_charge(Object{}, Object{}));
  // Keys other than the source and the three rates are ignored, even when their values differ.
  EXPECT_TRUE(family::same_charge(Object{{"other", 1}}, Object{{"other", 2}}));
}

}  // namespace
}  // namespace qv::shots
