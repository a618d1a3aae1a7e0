// The row-order probe's links, offsets proposed by the sign-run index,
// against the full count of every offset, on copies of Student-t markets
// with clustered volatility in cents (copy_corpus.h): the way a copy was
// made, whether the full count links it, and that the index links the same.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "qv-journal/ledger/copy_corpus.h"
#include "qv-journal/ledger/family_file.h"
#include "qv-journal/ledger/row_order.h"
#include "qv-journal/ledger/sign_runs.h"

namespace qv {
namespace {

using namespace testing::corpus;

struct Linked {
  bool full, index;
};

Linked links(const Closes& earlier, const Closes& later) {
  const Dataset e = dataset(earlier, 0), l = dataset(later, 90'000);
  auto entries = same_data::family_entries(e.rows());
  auto probe = row_order::RowProbe::create(l.rows());
  EXPECT_TRUE(entries && probe);
  if (!entries || !probe) return {false, false};
  return {probe->links_by_full_count(*entries), probe->links(*entries)};
}

// One symbol's rows kept, the others unrelated.
Closes only(const Closes& copied, std::size_t kept, std::uint64_t seed) {
  Closes out = market({copied.size(), copied.front().size(), 0}, seed);
  out[kept] = copied[kept];
  return out;
}

TEST(SameDataCorpus, TheIndexLinksWhatTheFullCountLinks) {
  const Closes m5 = market({5, 2 * 2520, 0}, 11), m1 = market({1, 2 * 2520, 0}, 12);
  const Closes e5 = rows_of(m5, 0, 2520), e1 = rows_of(m1, 0, 2520);
  auto copy = [](const Closes& c, Copy how) { return copy_of(c, how, 99); };
  struct Case {
    const char* made;
    Closes earlier, later;
    bool links;
  };
  const Case cases[] = {
      {"re-exported as text, 6 digits", e5, copy(e5, {.digits = 6}), true},
      {"stored as 32-bit floats", e5, copy(e5, {.float32 = true}), true},
      {"shifted by 1 row", e5, copy(rows_of(m5, 1, 2521), {}), true},
      {"shifted by 5 rows, symbols reordered", e5, copy(rows_of(m5, 5, 2525), {.reordered = true}), true},
      {"shifted by 300 rows", e5, copy(rows_of(m5, 300, 2820), {}), true},
      {"first 10 rows dropped", e5, copy(rows_of(m5, 10, 2520), {}), true},
      {"first 2000 rows dropped", e5, copy(rows_of(m5, 2000, 2520), {}), true},
      {"every move negated", e5, copy(rows_of(m5, 40, 2520), {.negated = true}), true},
      {"rounded to dimes", e5, copy(e5, {.round_to = 0.1}), true},
      {"price noise 0.002", e5, copy(rows_of(m5, 7, 2527), {.noise = 0.002}), true},
      {"price noise 0.010", e5, copy(rows_of(m5, 7, 2527), {.noise = 0.010}), false},
      {"one symbol copied among unrelated ones", e5, only(copy(rows_of(m5, 3, 2523), {.noise = 0.003}), 2, 7), true},
      {"260 rows overlap the earlier file's end", e5, copy(rows_of(m5, 2260, 4780), {}), true},
      {"500 rows overlap its start, negated", rows_of(m5, 2020, 4540), copy(rows_of(m5, 0, 2520), {.negated = true}),
       true},
      {"one symbol, 260 rows, noise 0.003", e1, copy(rows_of(m1, 2260, 4780), {.noise = 0.003}), true},
      {"one symbol, shifted by 300, dimes", e1, copy(rows_of(m1, 300, 2820), {.round_to = 0.1}), true},
      {"other rows of the same market", e5, rows_of(m5, 2520, 5040), false},
      {"unrelated market", e5, market({5, 2520, 0}, 13), false},
      {"unrelated, the first 2000 rows dropped", e5, rows_of(market({5, 2520, 0}, 14), 2000, 2520), false},
  };
  for (const auto& c : cases) {
    const Linked got = links(c.earlier, c.later);
    EXPECT_EQ(got.full, c.links) << c.made;
    EXPECT_EQ(got.index, got.full) << c.made;
  }
}

TEST(SameDataCorpus, CorrelatedMarketsAreNotLinked) {
  // Symbols sharing one factor, no two the same data: pairwise correlation
  // about 0.5, and 0.8, where the signs at offset 0 agree far enough from
  // chance that the rank correlation decides.
  for (const double factor : {0.5, 0.8}) {
    const Closes m = market({10, 2520, factor}, 21);
    const Closes earlier(m.begin(), m.begin() + 5), later(m.begin() + 5, m.end());
    const Linked got = links(earlier, later);
    EXPECT_FALSE(got.full) << factor;
    EXPECT_FALSE(got.index) << factor;
    if (factor > 0.7) {
      const Dataset e = dataset(earlier), l = dataset(later);
      const auto a = row_order::RowProbe::create(l.rows())->candidates().front();
      const auto b = *row_order::Cand::create(same_data::family_entries(e.rows())->front().values);
      EXPECT_TRUE(row_order::lag_score(a, b, 0));
    }
  }
}

TEST(SameDataCorpus, CandidatesLongerThanTheScoredPositions) {
  // Only the first 4096 positions of a candidate are scored against the
  // other: a copy of a long series' last rows is seen from the copy's side.
  const Closes m = market({1, 6000, 0}, 51);
  const Closes last = copy_of(rows_of(m, 4500, 6000), {.negated = true}, 52);
  struct Case {
    const char* made;
    Closes earlier, later;
    bool links;
  };
  const Case cases[] = {
      {"a long file, then its last rows", m, last, true},
      {"the last rows, then the long file", last, m, true},
      {"a long file and unrelated rows", m, market({1, 1500, 0}, 53), false},
  };
  for (const auto& c : cases) {
    const Linked got = links(c.earlier, c.later);
    EXPECT_EQ(got.full, c.links) << c.made;
    EXPECT_EQ(got.index, got.full) << c.made;
  }
}

TEST(SameDataCorpus, SignsThatRunLongAreCountedInFull) {
  // Smooth returns of both signs: runs of hundreds of equal signs, whose
  // windows all share a key. The index gives up on them within its budget
  // (meeting every window with every other would take seconds) and the
  // full count answers.
  auto waves = [](double period, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> phase(0, 6.283);
    std::vector<std::vector<double>> out(10);
    for (auto& r : out) {
      const double p = phase(rng);
      for (int i = 0; i < 2520; ++i) r.push_back(0.001 * std::sin(6.283 * i / period + p));
    }
    return out;
  };
  for (const double period : {500.0, 700.0}) {
    const Dataset e = dataset(waves(500, 61), 0), l = dataset(waves(period, 62), 90'000);
    const value::Rows er{e.times, {{"return", e.close}}, std::span<const std::uint32_t>(e.codes)};
    const value::Rows lr{l.times, {{"return", l.close}}, std::span<const std::uint32_t>(l.codes)};
    auto entries = same_data::family_entries(er);
    auto probe = row_order::RowProbe::create(lr);
    ASSERT_TRUE(entries && probe);
    ASSERT_EQ(entries->size(), 10u);
    EXPECT_EQ(probe->links(*entries), probe->links_by_full_count(*entries)) << period;
  }
}

TEST(SameDataCorpus, TheEdgeIndexFindsAShortCopyWhoseRunsTheMainIndexCannotSee) {
  // 30 symbols each side, so the index of all windows takes K = 13; one of
  // ours overlaps an earlier symbol's last 260 rows, its moves agreeing in
  // sign except at every 13th position, where a small move of the other
  // sign stands in. No run of 13 agrees, so only the edge index (K = 12)
  // can propose the offset; the full count links it.
  constexpr std::size_t kSymbols = 30, kCopied = 17, kOverlap = 260;
  const Closes m = market({kSymbols, 2 * 2520, 0}, 31);
  const Closes earlier = rows_of(m, 0, 2520);
  Closes later = market({kSymbols, 2520, 0}, 32);
  const std::vector<double>& original = m[kCopied];
  std::vector<double>& copy = later[kCopied];
  const std::size_t from = 2520 - kOverlap;
  copy[0] = original[from];
  for (std::size_t i = 1; i < copy.size(); ++i) {
    const double move = std::log(original[from + i] / original[from + i - 1]);
    copy[i] = copy[i - 1] * std::exp(i % 13 == 1 ? -0.05 * move : move);
  }
  const Dataset e = dataset(earlier), l = dataset(later, 90'000);
  const auto entries = same_data::family_entries(e.rows());
  const auto probe = row_order::RowProbe::create(l.rows());
  ASSERT_TRUE(entries && probe);
  std::vector<row_order::Cand> theirs;
  for (const auto& entry : *entries) theirs.push_back(*row_order::Cand::create(entry.values));
  using row_order::runs::Take;
  const unsigned k = row_order::runs::key_bits(
      static_cast<double>(row_order::runs::count_starts(theirs, Take{Take::Part::all}, 16)),
      static_cast<double>(row_order::runs::count_starts(probe->candidates(), Take{Take::Part::scored}, 16)));
  EXPECT_EQ(k, 13u);
  EXPECT_TRUE(probe->links_by_full_count(*entries));
  EXPECT_TRUE(probe->links(*entries));
}

}  // namespace
}  // namespace qv
