// The same-data screen against the full rank correlations it stands in for.
#include "qv-journal/ledger/family_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qv-journal/ledger/family_probe.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-journal/ledger/value_groups.h"

namespace qv::data_identity {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000LL;
const double kNan = std::nan("");

// The answer the screen must never contradict: compare() at steps 1 and 5.
std::optional<double> full_rho(std::span<const double> a, std::span<const double> b) {
  std::optional<double> r = compare(a, b, 1);
  if (auto r5 = compare(a, b, 5); r5 && (!r || *r5 > *r)) r = r5;
  return r;
}

std::vector<double> running(std::span<const double> moves) {
  std::vector<double> out(moves.size());
  double sum = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) out[i] = std::isnan(moves[i]) ? kNan : (sum += moves[i]);
  return out;
}

struct PathCase {
  const char* shape;
  std::size_t n, a_at, b_at, points;
  bool gaps, ties, shifted;
};

// Noise levels around the one at which the rank correlation of x and
// x + s z crosses 0.9, so that many pairs land within a hair of the
// threshold, beside pairs far on either side.
TEST(FamilyScreen, PassesOverOnlyPairsTheFullCompareFindsDifferent) {
  const PathCase cases[] = {
      {"whole windows", 600, 0, 0, 600, false, false, false},
      {"inside larger references", 700, 60, 15, 600, false, false, false},
      {"missing values", 600, 0, 0, 600, true, false, false},
      {"missing values inside references", 700, 40, 70, 600, true, false, false},
      {"ties", 600, 0, 0, 600, false, true, false},
      {"shifted by one row", 600, 0, 0, 600, false, false, true},
      {"too short for 5-steps", 110, 3, 0, 100, false, false, false},
      {"too short for anything", 40, 0, 5, 20, false, false, false},
  };
  std::size_t near = 0, different = 0, passed_over_different = 0;
  for (const auto& c : cases) {
    for (unsigned seed = 0; seed < 6; ++seed) {
      for (int level = 0; level <= 24; ++level) {
        const double s = level == 24 ? 3.0 : 0.40 + 0.005 * level;
        std::mt19937_64 rng(seed * 1000 + level);
        std::normal_distribution<double> normal(0, 1);
        std::vector<double> x(c.n), y(c.n);
        for (std::size_t i = 0; i < c.n; ++i) x[i] = normal(rng);
        for (std::size_t i = 0; i < c.n; ++i) y[i] = (c.shifted && i + 1 < c.n ? x[i + 1] : x[i]) + s * normal(rng);
        if (c.ties)
          for (auto* v : {&x, &y})
            for (double& e : *v) e = std::round(e * 2) / 2;
        if (c.gaps)
          for (std::size_t i = 7; i < c.n; i += 53) (i % 2 ? x : y)[i] = kNan;
        const std::vector<double> a = running(x), b = running(y);
        const screen::Steps sa = screen::steps_of(a), sb = screen::steps_of(b);
        const auto r = full_rho(std::span(a).subspan(c.a_at, c.points), std::span(b).subspan(c.b_at, c.points));
        const bool same = r && *r >= kSameRho;
        const bool passed_over = screen::not_same(sa, c.a_at, sb, c.b_at, c.points);
        EXPECT_FALSE(passed_over && same) << c.shape << " seed " << seed << " s " << s << " r " << *r;
        if (r && std::abs(*r - kSameRho) < 0.01) ++near;
        const bool fills = c.a_at == 0 && c.b_at == 0 && c.points == c.n;
        if (fills && !c.gaps && c.points > 100 && r && *r < 0.5) {
          ++different;
          passed_over_different += passed_over;
        }
      }
    }
  }
  EXPECT_GT(near, 50u);  // the table does reach the threshold
  // Plainly different data without gaps, ranked over just the pair's
  // window, is always settled by the screen.
  EXPECT_GT(different, 10u);
  EXPECT_EQ(passed_over_different, different);
}

TEST(FamilyScreen, RanksAreTwiceTheCentredAverageRanks) {
  const std::vector<double> diffs{3, 1, kNan, 3, 2};
  const screen::Ranks r = screen::rank(diffs);
  // Ranks among the finite values 3, 1, 3, 2: 3.5, 1, 3.5, 2; mean 2.5.
  EXPECT_EQ(r.twice, (std::vector<std::int32_t>{2, -3, 0, 2, -1}));
  EXPECT_EQ(r.finite, 4u);
  EXPECT_EQ(r.missing, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_DOUBLE_EQ(r.squares, 18);
  EXPECT_DOUBLE_EQ(r.absolute, 8);
  EXPECT_DOUBLE_EQ(r.ties, 0.5);  // one pair: (8 - 2) / 12
  EXPECT_TRUE(screen::rank(std::vector<double>{1, 2, 3}).missing.empty());
}

// The join as written before the screen: every part in order through
// verdict_in, the first same answer deciding.
std::optional<double> full_join(const value::Rows& rows, std::span<const Member> members) {
  const auto series = group(rows);
  const Window all_time{};
  for (const auto& m : members) {
    if (m.bar_times.empty()) continue;
    auto part = visible({std::nullopt, m.bar_times, m.returns, m.bar_times.front(), m.bar_times.back()});
    if (!part) continue;
    const VerdictIn v = verdict_in(*part, *series, std::span(&all_time, 1));
    if (v.answer == Answer::same) return v.correlation;
  }
  return std::nullopt;
}

struct Owned {
  std::vector<std::int64_t> times;
  std::vector<double> values;
};

// Symbols of daily closes (long layout) and members holding returns.
struct JoinCase {
  const char* shape;
  double noise;               // of the member's returns against the probe's moves
  std::size_t member_from;    // the member covers probe rows [member_from, member_to)
  std::size_t member_to;
  std::int64_t member_shift;  // added to the member's time stamps
  bool gaps, ties;
};

TEST(FamilyProbe, ScreenedJoinAnswersAsTheFullWalk) {
  std::vector<JoinCase> cases = {
      {"unrelated", -1, 0, 500, 0, false, false},
      {"the same returns", 0, 0, 500, 0, false, false},
      {"a shorter member", 0, 100, 400, 0, false, false},
      {"a member reaching past the probe", 0.2, 0, 500, 200 * kDay, false, false},
      {"another calendar", 0, 0, 500, kDay / 2, false, false},
      {"missing values", 0.3, 0, 500, 0, true, false},
      {"ties", 0.3, 0, 500, 0, false, true},
  };
  for (int level = 0; level <= 20; ++level)
    cases.push_back({"near the threshold", 0.40 + 0.006 * level, 0, 500, 0, false, false});
  for (int level = 0; level <= 8; ++level)
    cases.push_back({"near the threshold with gaps", 0.38 + 0.01 * level, 50, 450, 0, true, false});

  std::size_t joined = 0;
  for (const auto& c : cases) {
    for (unsigned seed = 0; seed < 3; ++seed) {
      std::mt19937_64 rng(seed + 17);
      std::normal_distribution<double> move(0, 0.01);
      constexpr std::size_t kSymbols = 4, kRows = 500;
      std::vector<std::int64_t> times;
      std::vector<std::uint32_t> codes;
      std::vector<double> close;
      std::vector<std::vector<double>> moves(kSymbols);
      for (std::uint32_t s = 0; s < kSymbols; ++s) {
        double p = 100;
        for (std::size_t i = 0; i < kRows; ++i) {
          const double r = move(rng);
          moves[s].push_back(r);
          p *= std::exp(r);
          times.push_back(static_cast<std::int64_t>(i) * kDay);
          codes.push_back(s);
          close.push_back(c.ties ? std::round(p * 4) / 4 : (c.gaps && i % 37 == 5 ? kNan : p));
        }
      }
      const value::Rows rows{times, {{"close", close}}, std::span<const std::uint32_t>(codes)};
      // Three members: noise, then two copies of symbol 2 (the second one
      // never decides when the first already does).
      std::vector<Owned> owned(3);
      for (std::size_t m = 0; m < owned.size(); ++m) {
        for (std::size_t i = c.member_from; i < c.member_to; ++i) {
          owned[m].times.push_back(static_cast<std::int64_t>(i) * kDay + c.member_shift);
          const double noise = 0.01 * std::normal_distribution<double>(0, 1)(rng);
          double v = m == 0 || c.noise < 0 ? noise : moves[2][i] + c.noise * noise;
          if (c.gaps && i % 41 == 3) v = kNan;
          owned[m].values.push_back(v);
        }
      }
      std::vector<Member> members;
      for (const auto& o : owned) members.push_back({o.times, o.values});
      const auto probe = FamilyProbe::create(rows);
      ASSERT_TRUE(probe);
      const auto want = full_join(rows, members);
      const auto got = probe->join(members);
      EXPECT_EQ(got, want) << c.shape << " noise " << c.noise << " seed " << seed;
      joined += want.has_value();
      // A second join of the same probe uses the ranks it kept.
      EXPECT_EQ(probe->join(members), want);
    }
  }
  EXPECT_GT(joined, 10u);
  EXPECT_LT(joined, 3 * cases.size() - 10);
}

// A probe too large to keep its ranks between joins ranks each series again
// in every join, with the same answers.
TEST(FamilyProbe, LargeProbesAnswerAsTheFullWalk) {
  constexpr std::int64_t kMinute = 60'000'000'000LL;
  const testing::Walk w = testing::walk(2'100'000, 5, kMinute);
  const value::Rows rows{w.times, {{"close", w.close}}, std::nullopt};
  const auto probe = FamilyProbe::create(rows);
  ASSERT_TRUE(probe);
  const testing::Walk other = testing::walk(300'000, 6, kMinute, 1'000'000 * kMinute);
  const std::span<const std::int64_t> tail = std::span(w.times).subspan(1'800'000);
  const std::span<const double> tail_returns = std::span(w.returns).subspan(1'800'000);
  const Member unrelated{other.times, other.returns}, same{tail, tail_returns};
  for (const auto& members : {std::vector<Member>{unrelated}, std::vector<Member>{unrelated, same}}) {
    const auto want = full_join(rows, members);
    EXPECT_EQ(probe->join(members), want);
    EXPECT_EQ(probe->join(members), want);
  }
  EXPECT_TRUE(probe->join(std::vector<Member>{unrelated, same}));
}

}  // namespace
}  // namespace qv::data_identity
