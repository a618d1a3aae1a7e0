#include "quorvel-engine/checks/cut_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "qv-data/python_oracle.h"
#include "testing/cc/temp_dir.h"

namespace qv::checks::lookahead {
namespace {

Seed seed_of(unsigned char first) {
  Seed s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(first + i);
  return s;
}

TEST(DrawCuts, RefusesShortDataWhateverTheCount) {
  for (std::uint64_t k : {0, 1, 14}) {
    auto cuts = draw_cuts(119, k, seed_of(1));
    ASSERT_FALSE(cuts) << k;
    EXPECT_EQ(cuts.error(), NotVerified::too_short(119));
  }
  EXPECT_EQ(draw_cuts(120, 108, seed_of(1)).error(), NotVerified::too_short(120));  // 107 candidates, 12 to 118
  EXPECT_EQ(draw_cuts(120, 107, seed_of(1))->size(), 107u);
  EXPECT_TRUE(draw_cuts(120, 0, seed_of(1))->empty());
}

TEST(DrawCuts, FourteenAscendingIndexesOnePerStretch) {
  struct Case {
    std::uint64_t n, lo, hi;
  };
  for (const Case c : {Case{120, 12, 118}, Case{1000, 20, 998}}) {
    const auto cuts = draw_cuts(c.n, 14, seed_of(7));
    ASSERT_TRUE(cuts);
    ASSERT_EQ(cuts->size(), 14u);
    const std::uint64_t span = c.hi - c.lo + 1;
    for (std::uint64_t i = 0; i < cuts->size(); ++i) {
      EXPECT_GE((*cuts)[i], c.lo + i * span / 14) << i;
      EXPECT_LT((*cuts)[i], c.lo + (i + 1) * span / 14) << i;
    }
    EXPECT_EQ(draw_cuts(c.n, 14, seed_of(7)), cuts);
    EXPECT_NE(draw_cuts(c.n, 14, seed_of(8)), cuts);
  }
}

// With the checks' 20 cuts, a look-ahead whose reach covers a tenth of the
// history, wherever it lies past the first cut bar, meets a cut under every
// key; so does one confined to a 100-bar warm-up or the first 160 bars of 1,000.
TEST(DrawCuts, EveryTenthOfTheHistoryIsCutUnderEveryKey) {
  for (std::uint64_t n : {120, 250, 1000, 2520, 5000}) {
    const std::uint64_t first = std::min<std::uint64_t>(20, n / 10), tenth = n / 10;
    for (unsigned char key = 0; key < 20; ++key) {
      const auto cuts = draw_cuts(n, 20, seed_of(static_cast<unsigned char>(40 + 11 * key)));
      ASSERT_TRUE(cuts);
      for (std::uint64_t from = first; from + tenth <= n - 1; ++from) {
        const bool cut = std::any_of(cuts->begin(), cuts->end(), [&](auto c) { return c >= from && c < from + tenth; });
        ASSERT_TRUE(cut) << "n " << n << " key " << int(key) << " bars " << from << " to " << from + tenth - 1;
      }
      if (n == 1000) {
        EXPECT_LT(cuts->front(), 99u) << int(key);
        EXPECT_LT((*cuts)[1], 160u) << int(key);
      }
    }
  }
}

// The same draw written in Python from the algorithm's words.
TEST(DrawCuts, AgreesWithPythonsHashlib) {
  testing::TempDir dir;
  const char* script = R"(
import hashlib, struct, sys
def words(seed):
    j = 0
    while True:
        yield from struct.unpack('<4Q', hashlib.sha256(seed + struct.pack('<Q', j)).digest())
        j += 1
def draw(n, k, seed):
    first = min(20, n // 10); c = n - 2 - first + 1
    out = []; stream = words(seed)
    for s in range(k):
        lo = first + s * c // k; width = first + (s + 1) * c // k - lo
        limit = (2**64 - 1) // width * width
        v = next(stream)
        while v >= limit: v = next(stream)
        out.append(lo + v % width)
    return out
seed = bytes(range(3, 35))
for n, k in [(120, 14), (120, 107), (1000, 14), (5000, 3)]:
    print(' '.join(map(str, draw(n, k, seed))))
)";
  int status = 0;
  std::istringstream lines(qv::testing::run_python(dir.path(), script, status));
  ASSERT_EQ(status, 0);
  struct Case {
    std::uint64_t n, k;
  };
  for (const Case c : {Case{120, 14}, Case{120, 107}, Case{1000, 14}, Case{5000, 3}}) {
    std::string want;
    std::getline(lines, want);
    const auto cuts = draw_cuts(c.n, c.k, seed_of(3));
    ASSERT_TRUE(cuts);
    std::string got;
    for (auto v : *cuts) got += (got.empty() ? "" : " ") + std::to_string(v);
    EXPECT_EQ(got, want) << c.n << " " << c.k;
  }
}

}  // namespace
}  // namespace qv::checks::lookahead
