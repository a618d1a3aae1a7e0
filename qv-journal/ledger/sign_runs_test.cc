// The sign-run index of the row-order probe: every run is found under its
// key, K follows the sizes, the neighbour check reads the positions beside
// a run, and a candidate's budget is spent by its meetings alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

#include "qv-journal/ledger/row_order.h"
#include "qv-journal/ledger/sign_runs.h"

namespace qv::row_order::runs {
namespace {

// Moves with zeros and gaps, so that some windows are not runs.
Cand moves(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> move(0, 1);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = i % 7 == 3 ? 0.0 : i % 11 == 5 ? NAN : move(rng);
  return *Cand::create(x);
}

bool bit(const std::vector<std::uint64_t>& w, std::size_t k) { return (w[k / 64] >> (k % 64)) & 1; }

TEST(SignRuns, TheIndexHoldsEveryRunUnderItsKeyAndItsComplement) {
  const std::vector<Cand> cands{moves(5000, 1), moves(300, 2), moves(4200, 3)};
  // K = 24 shares buckets between keys; the others give each key its own.
  for (const unsigned k : {12u, 17u, 24u}) {
    for (const Take take : {Take{Take::Part::all}, Take{Take::Part::scored}, Take{Take::Part::beyond},
                            Take{Take::Part::first, 256}, Take{Take::Part::last, 256}}) {
      const Index index = Index::build(cands, 0, cands.size(), take, k);
      std::size_t runs = 0;
      for (std::uint32_t c = 0; c < cands.size(); ++c) {
        const auto [from, to] = take.starts(cands[c].values.size(), k);
        for (std::size_t t = from; t < to; ++t) {
          std::size_t known = 0;
          std::uint32_t up = 0, down = 0;
          int last = -1;  // the last known sign
          for (unsigned u = 0; u < k; ++u) {
            if (!bit(cands[c].known, t + u)) continue;
            ++known;
            last = bit(cands[c].positive, t + u);
            (last ? up : down) |= 1u << u;
          }
          const auto key = run_key(cands[c], t, k);
          ASSERT_EQ(key.has_value(), 2 * known >= k) << k << " " << t;
          if (!key) continue;
          ++runs;
          // A run and its negation share the key whose last known sign is
          // not positive; unknown positions are 0 in both.
          EXPECT_EQ(*key, last == 1 ? down : up);
          bool found = false;
          for (const Entry& e : index.find(*key)) found = found || (e.cand == c && e.at == t);
          EXPECT_TRUE(found) << "k " << k << " candidate " << c << " start " << t;
        }
      }
      EXPECT_EQ(index.size(), runs) << k;
      if (index.exact()) {
        for (std::uint32_t key = 0; key < (1u << (k - 1)); key += 97)
          for (const Entry& e : index.find(key)) EXPECT_EQ(run_key(cands[e.cand], e.at, k), key);
      }
    }
  }
}

TEST(SignRuns, KeyBitsKeepChanceMeetingsNearTwoMillion) {
  // Windows of 2,520 daily bars a candidate.
  const double per = 2501;
  const std::tuple<double, double, unsigned> cases[] = {
      {400 * per, 400 * per, 20},  // 400 symbols on each side
      {400 * per, 1 * per, 12},    // one symbol against 400
      {5 * per, 5 * per, 12},      // five against five
      {1e9, 1e9, 24},              // held at 24
      {0, 1e6, 12},
  };
  for (const auto& [lookups, entries, k] : cases) EXPECT_EQ(key_bits(lookups, entries), k) << lookups << " " << entries;
}

TEST(SignRuns, TheNeighbourCheckReadsThePositionsBesideTheRun) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> move(0, 1);
  std::vector<double> a(1000), b(1000);
  for (double& v : a) v = move(rng);
  for (double& v : b) v = move(rng);
  // b agrees with a at offset 0 on [400, 500) only.
  for (std::size_t i = 400; i < 500; ++i) b[i] = a[i];
  const Cand ca = *Cand::create(a), cb = *Cand::create(b);
  EXPECT_TRUE(beside_agree(ca, cb, 410, 0, 12));   // 64 agreeing positions after the run
  EXPECT_FALSE(beside_agree(ca, cb, 700, 0, 12));  // chance agreement
  // A negated copy disagrees beside the run as far from chance.
  std::vector<double> flipped(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) flipped[i] = -a[i];
  EXPECT_TRUE(beside_agree(ca, *Cand::create(flipped), 700, 0, 12));
  // At the end of the overlap, where only 3 positions follow the run, the
  // 61 before it make up the 64: the same as a's there, or at chance.
  std::vector<double> tail(a.begin() + 500, a.end());
  for (std::size_t i = 0; i < 400; ++i) tail[i] = move(rng);
  std::vector<double> at_chance = tail;
  for (std::size_t i = 424; i < 485; ++i) at_chance[i] = move(rng);
  EXPECT_TRUE(beside_agree(ca, *Cand::create(tail), 985, -500, 12));
  EXPECT_FALSE(beside_agree(ca, *Cand::create(at_chance), 985, -500, 12));
}

// A candidate of theirs falls back to the full count when its meetings in
// all the joins of a call, in any split between threads, exceed its budget:
// one meeting more than the budget spends it, the budget itself does not.
TEST(SignRuns, ABudgetIsSpentByTheMeetingsAloneWhateverTheThreads) {
  std::vector<Cand> own, theirs;
  for (unsigned s = 0; s < 10; ++s) own.push_back(moves(4000, 100 + s));
  for (unsigned s = 0; s < 30; ++s) theirs.push_back(moves(4000, 200 + s));
  const unsigned k = 12;
  const Index index = Index::build(own, 0, own.size(), Take{Take::Part::scored}, k);
  const Side own_side{own, true}, their_side{theirs, false};
  // Two joins in turn, as a call makes them: all their windows, then their first 256.
  auto meetings = [&](std::span<const std::size_t> budget, std::size_t workers) {
    Budgets budgets(budget);
    std::vector<std::vector<Proposal>> out;
    for (const Take take : {Take{Take::Part::all}, Take{Take::Part::first, 256}})
      meet(index, own_side, their_side, 0, theirs.size(), take, budgets, workers, out);
    return budgets;
  };
  constexpr std::size_t kPlenty = std::size_t{1} << 40;
  const std::vector<std::size_t> plenty(theirs.size(), kPlenty);
  const Budgets alone = meetings(plenty, 1);
  std::vector<std::size_t> met(theirs.size());
  for (std::size_t t = 0; t < theirs.size(); ++t) met[t] = kPlenty - static_cast<std::size_t>(alone.left()[t]);
  ASSERT_GT(*std::min_element(met.begin(), met.end()), 1u);
  EXPECT_TRUE(std::ranges::equal(meetings(plenty, 3).left(), alone.left()));
  std::vector<std::size_t> one_short(met);
  for (auto& m : one_short) --m;
  for (const std::size_t workers : {1u, 2u, 3u}) {
    const Budgets exact = meetings(met, workers), short_by_one = meetings(one_short, workers);
    for (std::size_t t = 0; t < theirs.size(); ++t) {
      EXPECT_FALSE(exact.spent(t)) << workers << " " << t;
      EXPECT_TRUE(short_by_one.spent(t)) << workers << " " << t;
    }
  }
}

}  // namespace
}  // namespace qv::row_order::runs
