/*
 * Checks how verdicts, value joins and limits together decide which families a slice joins. Two
 * random walks supply the slices: pieces of the target itself, a piece of the other walk, and a
 * piece shifted far away in time. Switching the value joins off isolates the verdict phase, and
 * slices with hand-set bounds probe the overlap rule at its edge.
 */
#include "qv-journal/ledger/family_ids.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "qv-journal/ledger/ledger_fixture.h"

namespace qv::family_ids {
namespace {

using data_identity::FamilySlice;
constexpr std::int64_t kDay = 86'400'000'000'000LL;

// Pads with zeros to 32 hex digits, so for numbers from 0 up the ids sort as the numbers do.
std::string id_of(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Keeps the vectors that a slice only views, so it must outlive every view taken from it. It must
// not be empty either, as view reads the first and last time.
struct Owned {
  std::vector<std::int64_t> times;
  std::vector<double> returns;
  FamilySlice view() const { return {std::nullopt, times, returns, times.front(), times.back()}; }
};

// Rows from `from` up to but not including `to`, so 100 to 1000 gives 900 rows.
Owned part(const testing::Walk& w, std::size_t from, std::size_t to, std::int64_t shift) {
  Owned o;
  for (std::size_t i = from; i < to; ++i) {
    o.times.push_back(w.times[i] + shift);
    o.returns.push_back(w.returns[i]);
  }
  return o;
}

// Members are initialised in the order they are declared, so the walks must stay above the span
// and the parts cut from them.
struct Fixture {
  testing::Walk target = testing::walk(3000, 1), other = testing::walk(3000, 2);
  std::int64_t start = target.times.front(), end = target.times.back();
  Owned same = part(target, 100, 1000, 0);          // the same days: same by verdict
  Owned different = part(other, 100, 1000, 0);      // compared, differs, and no value join
  Owned moved = part(target, 500, 2500, 9000 * kDay);  // far away: joined by values
  Owned few = part(target, 0, 10, 0);               // too short to compare
  value::Rows rows() const { return {target.times, {{"close", target.close}}, std::nullopt}; }
};

TEST(FamilyIds, FreshNeedsThirtyTwoLowercaseHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(FamilyIds::fresh(good));
  EXPECT_EQ(FamilyIds::fresh(good)->ids(), std::vector<std::string>{good});
  for (const std::string& bad : {std::string("0123456789Abcdef0123456789abcdef"), good.substr(1), good + "0", std::string()})
    EXPECT_FALSE(FamilyIds::fresh(bad)) << bad;
}

TEST(FamilyIds, VerdictsThenValueJoinsDecide) {
  const Fixture f;
  // The ids are given in descending order and the last family repeats the first, so the result
  // also shows sorting and the removal of duplicates.
  const std::vector<Family> families{{id_of(4), {f.same.view()}},
                                     {id_of(3), {f.different.view()}},
                                     {id_of(2), {f.moved.view()}},
                                     {id_of(1), {f.few.view()}},
                                     {id_of(4), {f.same.view()}}};
  auto got = join_family_ids(f.rows(), f.start, f.end, families, {});
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<Joined>(*got));
  EXPECT_EQ(std::get<Joined>(*got).ids, (std::vector<std::string>{id_of(1), id_of(2), id_of(4)}));

  // Without value joins the moved family stays out.
  auto off = join_family_ids(f.rows(), f.start, f.end, families, {.table = {}, .enabled = false});
  // The short family still joins: it overlaps the span and none of its parts could be compared,
  // which the verdict phase counts as joined.
  EXPECT_EQ(std::get<Joined>(*off).ids, (std::vector<std::string>{id_of(1), id_of(4)}));

  // A family without slices has no part that could be near and no values to join by.
  const std::vector<Family> none{{id_of(3), {f.different.view()}}, {id_of(5), {}}};
  EXPECT_TRUE(std::holds_alternative<NoFamily>(*join_family_ids(f.rows(), f.start, f.end, none, {})));
  EXPECT_TRUE(std::holds_alternative<NoFamily>(*join_family_ids(f.rows(), f.start, f.end, {}, {})));
}

TEST(FamilyIds, LimitsAndMalformedInput) {
  const Fixture f;
  std::vector<Family> many;
  // All 65 families hold the same matching slice under different ids, one more than the limit;
  // with one removed, exactly 64 pass.
  for (int n = 0; n < 65; ++n) many.push_back({id_of(n), {f.same.view()}});
  auto too_many = join_family_ids(f.rows(), f.start, f.end, many, {});
  ASSERT_TRUE(too_many);
  ASSERT_TRUE(std::holds_alternative<TooMany>(*too_many));
  EXPECT_EQ(std::get<TooMany>(*too_many).count, 65u);
  EXPECT_EQ(std::get<TooMany>(*too_many).limit, 64u);
  many.pop_back();
  EXPECT_EQ(std::get<Joined>(*join_family_ids(f.rows(), f.start, f.end, many, {})).ids.size(), 64u);

  const std::vector<Family> far{{id_of(2), {f.moved.view()}}};
  // The shifted family is too far away for a verdict, so it reaches the value join, where the
  // bound of 10 entries stops it. The answer names the limit that was passed in.
  auto large = join_family_ids(f.rows(), f.start, f.end, far, {}, {.entries = 10, .work = 1'000'000'000});
  ASSERT_TRUE(large);
  ASSERT_TRUE(std::holds_alternative<TooLarge>(*large));
  EXPECT_EQ(std::get<TooLarge>(*large).bound.limit, 10u);

  // The slice matches, so the malformed id is about to be returned and the whole call fails,
  // although the second family is valid.
  const std::vector<Family> bad_id{{"not-an-id", {f.same.view()}}, {id_of(1), {f.same.view()}}};
  EXPECT_EQ(join_family_ids(f.rows(), f.start, f.end, bad_id, {}).error(),
            JournalError::invalid("a family id is not 32 lowercase hex digits"));
  FamilySlice broken = f.same.view();
  // Leaves 900 times beside 3 returns.
  broken.returns = broken.returns.first(3);
  const std::vector<Family> bad_slice{{id_of(1), {broken}}};
  EXPECT_EQ(join_family_ids(f.rows(), f.start, f.end, bad_slice, {}).error(),
            JournalError::invalid("a family slice has 900 bar times and 3 returns"));
}

TEST(FamilyIds, OverlapOfATenthIsComparedLessGoesToValues) {
  const Fixture f;
  // Five rows are too few to compare: a part that reaches phase 1 joins
  // without a verdict; one that does not goes to the value joins, here off.
  // The new span is 1000 days long; a part from day 900 to day 1900
  // overlaps it by exactly a tenth.
  const std::int64_t end = 1000 * kDay;
  // One nanosecond later the overlap is 100 days less 1 ns, while a tenth of the part's length has
  // shrunk by only 0.1 ns, so it falls short.
  for (auto [start, joined] : {std::pair{900 * kDay, true}, std::pair{900 * kDay + 1, false}}) {
    // Only the bounds are changed; the ten rows keep their own time stamps.
    FamilySlice p = f.few.view();
    p.start = start;
    p.end = 1900 * kDay;
    const std::vector<Family> families{{id_of(8), {p}}};
    auto got = join_family_ids(f.rows(), 0, end, families, {.table = {}, .enabled = false});
    ASSERT_TRUE(got);
    EXPECT_EQ(std::holds_alternative<Joined>(*got), joined) << start;
  }
  // An end before the start overlaps nothing; an end equal to it is a
  // zero-length span that a covering part overlaps enough.
  FamilySlice cover = f.few.view();
  cover.start = 0;
  cover.end = 10 * kDay;
  const std::vector<Family> families{{id_of(9), {cover}}};
  const value::Strides off{.table = {}, .enabled = false};
  // From day 5 to day 4 the overlap is 4 - 5 = -1 day, which is refused. From day 5 to day 5 it is
  // 0, and a tenth of a zero length is 0 as well, so the part counts as near.
  EXPECT_TRUE(std::holds_alternative<NoFamily>(*join_family_ids(f.rows(), 5 * kDay, 4 * kDay, families, off)));
  EXPECT_TRUE(std::holds_alternative<Joined>(*join_family_ids(f.rows(), 5 * kDay, 5 * kDay, families, off)));
}

}  // namespace
}  // namespace qv::family_ids
