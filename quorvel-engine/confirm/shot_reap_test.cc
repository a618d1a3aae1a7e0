// Reaping lost shots on a real shots chain.
#include "quorvel-engine/confirm/shot_reap.h"

#include <gtest/gtest.h>

#include "quorvel-engine/confirm/confirm_fixture.h"
#include "quorvel-engine/confirm/shot_task.h"

namespace qv::shot {
namespace {

using testing::family;
using testing::id32;
using testing::kSecond;

constexpr std::uint64_t kNow = 1'800'000'000 * kSecond;

class ReapTest : public testing::ConfirmHome {
 protected:
  // Fails the test on an error and returns 0 to let it go on. The error is read only on failure,
  // as gtest evaluates a streamed message only then.
  std::uint64_t reap_at(std::uint64_t now) const {
    auto n = reap(ledger(), now);
    EXPECT_TRUE(n.has_value()) << n.error().display();
    return n.value_or(0);
  }
  // The returned pointer points into held_, so the chain just read is kept there; the next call
  // replaces it and leaves earlier pointers dangling.
  const shots::Shot* shot_of(int idea) {
    held_ = shots();
    return held_.of_idea(id32(idea));
  }
  shots::Shots held_;
};

TEST_F(ReapTest, AnotherProcesssShotIsLostThreeHundredSecondsAfterItsReplyTime) {
  const std::uint64_t reply = kNow + 60 * kSecond;
  spend(1, {family(1)}, kNow, reply);
  const struct {
    std::uint64_t past_reply_s;
    std::uint64_t settled;
  } cases[] = {{0, 0}, {299, 0}, {300, 0}, {301, 1}, {400, 0}};
  // The cases run in order on one chain. Exactly 300 s is still within the grace, 301 s settles
  // the shot, and 400 s finds nothing left because it is already graded.
  for (const auto& c : cases) EXPECT_EQ(reap_at(reply + c.past_reply_s * kSecond), c.settled) << c.past_reply_s;
  const shots::Shot* shot = shot_of(1);
  ASSERT_TRUE(shot && shot->graded);
  EXPECT_EQ(shot->graded->reason, "lease_lost");
  // The graded line carries the time of the reap that settled it, not the moment the grace ran
  // out.
  EXPECT_EQ(shot->graded->ts, reply + 301 * kSecond);
  EXPECT_EQ(shot->grade(reply + 400 * kSecond), shots::Grade::NotSupported);
}

TEST_F(ReapTest, AShotOfThisProcessIsReapedOnlyOnceItsGuardIsGone) {
  const std::string idea = id32(2);
  auto state = std::make_shared<shot_task::ShotState>();
  auto guard = shot_task::ShotGuard::enter(idea, state);
  ASSERT_TRUE(guard);
  EXPECT_FALSE(shot_task::ShotGuard::enter(idea, state)) << "one live entry per idea";
  EXPECT_TRUE(shot_task::is_live(idea)) << "a refused second guard leaves the first entry";
  spend(2, {family(2)}, kNow, kNow + kSecond, shot_task::me());

  // A day is far past the 300 s grace, so only the live guard can be what keeps the shot from
  // being settled.
  const std::uint64_t much_later = kNow + 86'400 * kSecond;
  EXPECT_EQ(reap_at(much_later), 0u);
  guard.reset();
  EXPECT_EQ(state->changes(), 1u);
  EXPECT_FALSE(shot_task::is_live(idea));
  // One second after the reply time is well inside the grace that another process's shot would
  // get; a dropped guard needs no wait.
  EXPECT_EQ(reap_at(kNow + 2 * kSecond), 1u) << "gone at once, before its reply time";
  EXPECT_EQ(shot_of(2)->graded->reason, "lease_lost");
}

TEST_F(ReapTest, LostShotsAreSettledInChainOrderOneLineEach) {
  spend(3, {family(3)}, kNow, kNow + kSecond);
  spend(4, {family(4)}, kNow, kNow + 2 * kSecond);
  spend(5, {family(5)}, kNow, kNow + 3'600 * kSecond);
  // At 600 s the first two shots are 599 s and 598 s past their reply times, while the third has
  // its reply time still ahead.
  EXPECT_EQ(reap_at(kNow + 600 * kSecond), 2u);
  const auto all = lines();
  ASSERT_EQ(all.size(), 5u);
  // Three spent lines take indexes 0 to 2, so the graded ones are at 3 and 4, with seq one higher
  // than the index.
  for (auto [at, idea, seq] : {std::tuple{3, 3, 4}, {4, 4, 5}}) {
    auto line = shots::ShotLine::deserialize(all[at]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->idea_id, id32(idea));
    EXPECT_EQ(line->seq, static_cast<std::uint64_t>(seq));
    EXPECT_EQ(line->status, shots::Status::graded);
  }
  EXPECT_FALSE(shot_of(5)->graded);
}

TEST_F(ReapTest, ALockedChainIsTheError) {
  spend(6, {family(6)}, kNow, kNow + kSecond);
  auto held = ledger().chain().lock(true);
  ASSERT_TRUE(held);
  // Another ledger on the same files waits for the lock and gives up.
  shots::ChainFile impatient = ledger().chain();
  // A short wait keeps the test quick. The shot itself is long past its grace, so the held lock is
  // what makes the reap fail.
  impatient.set_wait(std::chrono::milliseconds(50));
  EXPECT_FALSE(reap(shots::ShotLedger(impatient), kNow + 3'600 * kSecond).has_value());
}

}  // namespace
}  // namespace qv::shot
