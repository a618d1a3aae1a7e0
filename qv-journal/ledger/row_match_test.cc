// Bit tracks, window keys, second hits, seeds, and alignment to a match.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qv-journal/ledger/row_match_align.h"
#include "qv-journal/ledger/row_match_seeds.h"

namespace qv::row_match {
namespace {

// Limits far above what these tests use, so a limit stops a call only where a test sets its own
// small budget.
Budget roomy() { return {1'000'000'000, 100'000'000'000ULL, {}}; }

std::vector<double> noise(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> d(0, 1);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

TEST(RowMatchTrack, NeedsTwentyVaryingValuesAndDropsZeros) {
  Budget b = roomy();
  std::vector<double> nineteen = noise(19, 1);
  nineteen.resize(40, NAN);
  EXPECT_FALSE(Track::create(nineteen, 1, b));
  std::vector<double> flat(1000, 3.0);
  flat.resize(1100, NAN);
  EXPECT_FALSE(Track::create(flat, 1, b));
  std::vector<double> v;
  for (int i = 1; i <= 20; ++i) {
    v.push_back(0.0);
    // Values sit on odd rows between zeros, so position 0 is row 1 and position 1 is row 3. The
    // infinite one, at position 4, keeps its place but has a NaN value and an unknown bit.
    v.push_back(i == 5 ? INFINITY : i);
  }
  auto t = Track::create(v, 1, b);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 20u);
  EXPECT_EQ(t->rows[0], 1u);
  EXPECT_EQ(t->rows[1], 3u);
  EXPECT_TRUE(std::isnan(t->vals[4]));
  EXPECT_EQ(t->bit(4), (std::pair<unsigned, unsigned>{0, 0}));
  // 1..20 against the lower median of its whole neighbourhood (10): 11 and up.
  EXPECT_EQ(t->bit(19), (std::pair<unsigned, unsigned>{1, 1}));
  EXPECT_EQ(t->bit(0), (std::pair<unsigned, unsigned>{0, 1}));
  // One median for each finite nonzero value, 20 less the infinite one; the budget is shared with
  // the two refused tracks, which add none.
  EXPECT_EQ(b.work.medians, 19u);
}

TEST(RowMatchTrack, WindowsStartBelowTheLast31Positions) {
  Budget b = roomy();
  EXPECT_EQ(Track::create(noise(31, 2), 1, b)->windows(), 0u);
  auto t = Track::create(noise(32, 2), 1, b);
  EXPECT_EQ(t->windows(), 1u);
  EXPECT_EQ(t->window(-1), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(t->window(0).second, 0xffffffffu);
  // A window from position 1 would cover 1 to 32, but the track ends at 31, so its top bit is
  // unknown.
  EXPECT_EQ(t->window(1).second, 0x7fffffffu);
  auto strided = Track::create(noise(100, 3), 2, b);
  EXPECT_EQ(strided->lanes.size(), 2u);
  // With stride 2 a window spans 31 * 2 + 1 = 63 positions, which leaves 100 - 62 = 38 starts.
  EXPECT_EQ(strided->windows(), 100u - 62);
}

TEST(RowMatchKeys, UnknownPositionsFanOutOrSilenceAMask) {
  auto index = Index::unkeyed({}, 1, false);
  ASSERT_TRUE(index);
  auto keys = [&](std::uint32_t known, std::size_t j) {
    WindowKeys out;
    keys_of(0xdeadbeefu, known, j, index->table(j), out);
    return std::vector<std::uint32_t>(out.view().begin(), out.view().end());
  };
  // Bit 0 lies outside mask 0 and inside masks 1 and 2.
  EXPECT_EQ(keys(~1u, 0).size(), 1u);
  const auto two = keys(~1u, 1);
  ASSERT_EQ(two.size(), 2u);
  // Bit 0 is the lowest bit of mask 1 and so bit 0 of the key, clear in the first key and set in
  // the second.
  EXPECT_EQ(two[1], two[0] | 1u);
  // Three unknown bits are one too many for mask 1, which gives no key, while mask 0 skips bits 0
  // to 3 and still gives one.
  EXPECT_EQ(keys(~7u, 1).size(), 0u);
  EXPECT_EQ(keys(~7u, 0).size(), 1u);
  // Mask 2 takes bits 0 to 7 and 13 to 28, so the second group lands at key bits 8 to 23.
  EXPECT_EQ(keys(~0u, 2)[0], (0xdeadbeefu & 0xff) | ((0xdeadbeefu >> 13 & 0xffff) << 8));
  // Two unknown positions under a mask give four keys.
  EXPECT_EQ(keys(~3u, 2).size(), 4u);
}

TEST(RowMatchKeys, TablesFindEveryKeyAndTheLimitStopsThem) {
  Budget b = roomy();
  std::vector<Track> tracks;
  tracks.push_back(*Track::create(noise(500, 4), 1, b));
  tracks.push_back(*Track::create(noise(40, 5), 1, b));
  auto index = Index::unkeyed(std::move(tracks), 1, true);
  ASSERT_TRUE(index);
  // 500 values give 469 windows, so 468 is the last id of the first track and 469 the first of the
  // second.
  EXPECT_EQ(index->offsets, (std::vector<std::uint32_t>{0, 469}));
  EXPECT_EQ(index->track_of(468), 0u);
  EXPECT_EQ(index->track_of(469), 1u);
  ASSERT_TRUE(index->add_keys(b));
  ASSERT_EQ(index->keys.size(), 3u);
  for (std::uint32_t id : {0u, 200u, 470u}) {
    const std::size_t t = index->track_of(id);
    for (std::size_t j = 0; j < 3; ++j) {
      bool found = false;
      index->keys[j].each(index->window_keys(t, id - index->offsets[t], j, false).keys[0],
                          [&](std::uint32_t x) { found = found || x == id; });
      EXPECT_TRUE(found) << id << " mask " << j;
    }
  }
  Budget none{0, 1'000'000'000, {}};
  auto again = index->add_keys(none);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().limit, 0u);
  EXPECT_EQ(again.error().count, none.work.entries);
  // The failed call returned before it replaced the tables, so the three built earlier remain.
  EXPECT_EQ(index->keys.size(), 3u);
}

TEST(RowMatchSeeds, SecondHitsPairOnOneDiagonalWithinReach) {
  struct Case {
    std::uint32_t apart;
    std::uint32_t later_window;
    bool pairs;
  };
  // The second hit stays on diagonal -100, so only distance and age decide: 8 is the nearest
  // accepted, 7 is too near, 193 is one too far, and in the last case 263 windows exceed the age
  // of 242.
  for (const Case c : {Case{8, 8, true}, Case{7, 7, false}, Case{193, 193, false}, Case{20, 20 + 243, false}}) {
    TwoHit two(1, 242);
    Work w;
    EXPECT_FALSE(two.hit(0, true, 0, 0, 100, w));
    EXPECT_EQ(two.hit(0, true, c.later_window, c.apart, 100 + c.apart, w), c.pairs) << c.apart;
    // The other sign has its own buckets, so even a good distance finds no partner.
    EXPECT_FALSE(two.hit(0, false, c.later_window, c.apart, 100 + c.apart, w));
  }
}

// A copy of a long series, reordered in blocks, its signs flipped in one
// block: seeds are found both ways, and the same with 1 and 8 threads
// over two scan units.
TEST(RowMatchSeeds, TheSameSeedsWithOneAndEightThreads) {
  const std::vector<double> keyed_values = noise(3000, 6);
  // 262,644 windows make two units, and the copy at 261,600 to 262,599 crosses the cut at 262,144,
  // so pairs just after the cut depend on the warm-up windows.
  std::vector<double> scanned_values = noise(262'144 + 31 + 500, 7);
  std::copy(keyed_values.begin(), keyed_values.begin() + 1000, scanned_values.begin() + 261'600);
  for (int i = 0; i < 800; ++i) scanned_values[5000 + i] = -keyed_values[2000 + i];
  Budget b = roomy();
  std::vector<Track> k, s;
  k.push_back(*Track::create(keyed_values, 1, b));
  s.push_back(*Track::create(scanned_values, 1, b));
  auto keyed = Index::unkeyed(std::move(k), 1, true);
  // This index gets no add_keys: the scan makes its keys window by window.
  auto scanned = Index::unkeyed(std::move(s), 1, false);
  ASSERT_TRUE(keyed->add_keys(b));
  Budget one = roomy(), eight = roomy();
  auto a = seeds(*keyed, *scanned, one, 1);
  auto c = seeds(*keyed, *scanned, eight, 8);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(*a, *c);
  // Work is equal because units are cut by window count, whatever the number of threads.
  EXPECT_EQ(one.work.sum(), eight.work.sum());
  bool same = false, flipped = false;
  for (const Seed& seed : (*a)[0]) {
    same = same || (seed.same && seed.window_id == 261'600 + seed.keyed_position);
    // Keyed row 2000 + i was negated into scanned row 5000 + i, so true flipped seeds have this
    // shift of 3,000.
    flipped = flipped || (!seed.same && seed.window_id + 2000 == 5000 + seed.keyed_position);
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(flipped);
  Budget tight{1, 100'000'000'000ULL, {}};
  auto bounded = seeds(*keyed, *scanned, tight, 8);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().limit, 1u);
}

TEST(RowMatchAlign, GlideReachAndGaps) {
  Budget b = roomy();
  const std::vector<double> v = noise(400, 8);
  const Track t = *Track::create(v, 1, b);
  const TrackPair same{t, t, 1};
  EXPECT_EQ(glide(1, same, 100, 0, 1, b), 48);
  EXPECT_EQ(glide(1, same, 390, 0, 1, b), 9);
  EXPECT_EQ(glide(1, same, 399, 0, 1, b), 0);

  // b is a with one row inserted after row 200: past it, b's position y
  // faces a's y - 1.
  std::vector<double> inserted(v);
  inserted.insert(inserted.begin() + 201, 5.0);
  const Track u = *Track::create(inserted, 1, b);
  Dp dp;
  const auto path = extend(1, {t, u, 1}, 150, 150, dp, b);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front().second, 0u);
  EXPECT_EQ(path.back(), (Pair{399, 400}));
  for (const auto& [x, y] : path) {
    // Positions 196 to 205 go unchecked, so the path may change diagonal anywhere near the
    // inserted row 201.
    if (y <= 195) {
      EXPECT_EQ(x, y);
    }
    if (y >= 206) {
      EXPECT_EQ(x + 1, y);
    }
  }
}

TEST(RowMatchAlign, JoinKeepsOneChainOfChainsAndMeasuresIt) {
  Budget b = roomy();
  const std::vector<double> v = noise(100, 9);
  std::vector<double> flipped(v);
  for (double& x : flipped) x = -x;
  const Track a = *Track::create(v, 1, b), f = *Track::create(flipped, 1, b);
  auto chain = [](std::uint32_t from, std::uint32_t to) {
    Chain c;
    for (std::uint32_t i = from; i <= to; ++i) c.pairs.emplace_back(i, i);
    return c;
  };
  // (5,5)-(20,20) cannot follow (0,0)-(9,9); the longer one is kept. Its 16 pairs
  // are all on one diagonal; under 32 finite pairs there is no match.
  EXPECT_FALSE(join(1, a, f, {chain(0, 9), chain(5, 20)}));
  auto m = join(1, a, f, {chain(0, 9), chain(10, 41)});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rows.size(), 42u);
  // f is a negated, which is a rank correlation of -1, and rho is its absolute value.
  EXPECT_DOUBLE_EQ(m->rho, 1.0);
  EXPECT_FALSE(join(1, a, f, {chain(0, 30)}));
  EXPECT_TRUE(join(1, a, f, {chain(0, 31)}));
  // A run of 5 pairs on its own diagonal between long runs is dropped; 6 is
  // kept. On a ramp the neighbouring bits agree, so no other filter cuts.
  std::vector<double> ramp(100);
  // Starts at 1, since a zero would be dropped and move later positions off their rows.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i + 1);
  const Track r = *Track::create(ramp, 1, b);
  for (std::uint32_t run : {5u, 6u}) {
    Chain c = chain(0, 39);
    for (std::uint32_t i = 0; i < run; ++i) c.pairs.emplace_back(41 + i, 40 + i);
    for (std::uint32_t i = 40 + run; i < 80; ++i) c.pairs.emplace_back(i, i);
    auto joined = join(1, r, r, {c});
    ASSERT_TRUE(joined);
    // Without the run of 5, 40 + 35 = 75 pairs are left; with the run of 6 there are 40 + 6 + 34 =
    // 80.
    EXPECT_EQ(joined->rows.size(), run == 5 ? 75u : 80u);
  }
}

}  // namespace
}  // namespace qv::row_match
