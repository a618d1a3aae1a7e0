#include "qv-journal/ledger/family_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qv-journal/ledger/ledger_fixture.h"

namespace qv::data_identity {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000LL;

using Prices = testing::Walk;

Prices prices(std::size_t n, unsigned seed) { return testing::walk(n, seed); }

TEST(FamilyProbe, JoinsTheSameDataAndNothingElse) {
  const Prices p = prices(300, 11);
  auto probe = FamilyProbe::create({p.times, {{"close", p.close}}, std::nullopt});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->span(), (std::pair<std::int64_t, std::int64_t>{0, 299 * kDay}));
  const Member same{p.times, p.returns};
  const auto r = probe->join(std::span(&same, 1));
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r, 1.0, 1e-12);

  const Prices q = prices(300, 12);
  const Member other{q.times, q.returns};
  EXPECT_FALSE(probe->join(std::span(&other, 1)));
  // A member with mismatched counts is left out, not an error.
  const Member broken{p.times, std::span(p.returns).first(10)};
  const std::vector<Member> both{broken, same};
  EXPECT_TRUE(probe->join(both));
}

TEST(FamilyProbe, NeedsRowsAndATenthOfOverlap) {
  const Prices p = prices(300, 13);
  auto empty = FamilyProbe::create({{}, {}, std::nullopt});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->span());
  const Member m{p.times, p.returns};
  EXPECT_FALSE(empty->join(std::span(&m, 1)));

  // m2 is the probe's own data on its first 30 days, but an early stray
  // bar stretches its span so that it overlaps the probe's 300 days by 29:
  // under a tenth. Alone it joins nothing; beside a member that passes the
  // overlap gate (unrelated data) every part is compared again.
  const Prices q = prices(301, 15);
  auto probe = FamilyProbe::create({p.times, {{"close", p.close}}, std::nullopt});
  ASSERT_TRUE(probe);
  std::vector<std::int64_t> t2{-1000 * kDay};
  std::vector<double> r2{0.0};
  for (int i = 0; i < 30; ++i) {
    t2.push_back(p.times[i]);
    r2.push_back(p.returns[i]);
  }
  const Member m2{t2, r2}, m1{q.times, q.returns};
  EXPECT_FALSE(probe->join(std::span(&m2, 1)));
  EXPECT_FALSE(probe->join(std::span(&m1, 1)));
  const std::vector<Member> both{m1, m2};
  EXPECT_TRUE(probe->join(both));
}

// Families of other times never make the probe's value groups: the rows
// are first read at a join that a member overlaps. Rows rewritten before
// then are the ones that join.
TEST(FamilyProbe, ReadsItsRowsAtTheFirstJoinAMemberOverlaps) {
  Prices p = prices(300, 16);
  const Prices later = testing::walk(300, 17, kDay, 1000 * kDay), q = prices(300, 18);
  auto probe = FamilyProbe::create({p.times, {{"close", p.close}}, std::nullopt});
  ASSERT_TRUE(probe);
  const Member elsewhere{later.times, later.returns};
  EXPECT_FALSE(probe->join(std::span(&elsewhere, 1)));
  p.close = q.close;  // the same size: the probe's spans still point at it
  const Member mine{p.times, p.returns}, theirs{q.times, q.returns};
  EXPECT_FALSE(probe->join(std::span(&mine, 1)));
  EXPECT_TRUE(probe->join(std::span(&theirs, 1)));
}

TEST(FamilyProbe, HugeSpansDoNotOverflow) {
  const Prices p = prices(100, 14);
  std::vector<std::int64_t> times(p.times);
  times.front() = std::numeric_limits<std::int64_t>::min();
  times.back() = std::numeric_limits<std::int64_t>::max();
  auto probe = FamilyProbe::create({times, {{"close", p.close}}, std::nullopt});
  ASSERT_TRUE(probe);
  const Member m{times, p.returns};
  EXPECT_TRUE(probe->join(std::span(&m, 1)));
}

}  // namespace
}  // namespace qv::data_identity
