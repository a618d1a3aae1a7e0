#include "qv-data/file_summary/cache.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::file_summary {
namespace {

constexpr __int128 kSec = 1'000'000'000;

Stamp stamp(std::uint64_t inode, __int128 modified = 0) { return Stamp{1, inode, 10, modified, modified}; }

TEST(DataFileStamp, SettledOnlyFiveSecondsAfterTheLastChange) {
  const __int128 now = 1'700'000'000 * kSec;
  struct Case {
    const char* name;
    __int128 modified;
    bool settled;
  } cases[] = {
      {"exactly five seconds", now - 5 * kSec, true},
      {"an hour ago", now - 3600 * kSec, true},
      {"one nanosecond short", now - 5 * kSec + 1, false},
      {"one second ago", now - kSec, false},
      {"in the future", now + 10 * kSec, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = stamp(1, c.modified);
    EXPECT_EQ(settled(s, now).has_value(), c.settled);
  }
  EXPECT_FALSE(settled(std::nullopt, now));
  // A clock before the epoch reads as 0: nothing after the epoch settles.
  EXPECT_FALSE(settled(stamp(1, 1), 0));
}

TEST(DataFileStamp, ComparesDeviceInodeSizeThenTimes) {
  Stamp a{1, 2, 3, 4, 5};
  EXPECT_LT(a, (Stamp{2, 0, 0, 0, 0}));
  EXPECT_LT(a, (Stamp{1, 3, 0, 0, 0}));
  EXPECT_LT(a, (Stamp{1, 2, 4, 0, 0}));
  EXPECT_LT(a, (Stamp{1, 2, 3, 5, 0}));
  EXPECT_LT(a, (Stamp{1, 2, 3, 4, 6}));
  EXPECT_EQ(a, (Stamp{1, 2, 3, 4, 5}));
}

TEST(DataFileCache, AnswersOnlyTheExactKey) {
  const std::string root = "/cache-test/exact";
  json::Object summary{{"rows", 3}};
  cache_put(Key{root, "a.csv", stamp(7)}, summary);
  EXPECT_EQ(cache_get(Key{root, "a.csv", stamp(7)}), summary);
  EXPECT_EQ(cache_get(Key{root + "/", "a.csv", stamp(7)}), summary);  // same folder, written with a slash
  EXPECT_FALSE(cache_get(Key{root, "a.csv", stamp(8)}));
  EXPECT_FALSE(cache_get(Key{root, "A.csv", stamp(7)}));
  EXPECT_FALSE(cache_get(Key{root + "-other", "a.csv", stamp(7)}));
  Stamp changed = stamp(7);
  changed.changed += 1;
  EXPECT_FALSE(cache_get(Key{root, "a.csv", changed}));

  json::Object newer{{"rows", 4}};
  cache_put(Key{root, "a.csv", stamp(7)}, newer);
  EXPECT_EQ(cache_get(Key{root, "a.csv", stamp(7)}), newer);
}

TEST(DataFileCache, StoringPastTheLimitEmptiesItFirst) {
  const std::string root = "/cache-test/limit";
  auto key = [&](std::uint64_t i) { return Key{root, "f" + std::to_string(i) + ".csv", stamp(i)}; };
  // Other tests may have stored entries: store until the first key is gone,
  // which marks the store that found the map full.
  cache_put(key(0), json::Object{});
  std::uint64_t clearing = 0;
  for (std::uint64_t i = 1; i <= kCacheEntries && clearing == 0; ++i) {
    cache_put(key(i), json::Object{{"i", i}});
    if (!cache_get(key(0))) clearing = i;
  }
  ASSERT_NE(clearing, 0u);
  EXPECT_FALSE(cache_get(key(clearing - 1)));
  EXPECT_EQ(cache_get(key(clearing)), (json::Object{{"i", clearing}}));

  // Now the map holds only this test's keys: 1,024 of them fit...
  for (std::uint64_t i = clearing + 1; i < clearing + kCacheEntries; ++i) cache_put(key(i), json::Object{});
  EXPECT_TRUE(cache_get(key(clearing)));
  EXPECT_TRUE(cache_get(key(clearing + kCacheEntries - 1)));
  // ...and the 1,025th distinct key leaves itself alone in the map.
  cache_put(key(clearing + kCacheEntries), json::Object{});
  EXPECT_FALSE(cache_get(key(clearing)));
  EXPECT_FALSE(cache_get(key(clearing + kCacheEntries - 1)));
  EXPECT_TRUE(cache_get(key(clearing + kCacheEntries)));
}

}  // namespace
}  // namespace qv::file_summary
