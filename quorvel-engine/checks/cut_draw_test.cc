#include "quorvel-engine/checks/cut_draw.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(draw_cuts(120, 20, seed_of(1)).error(), NotVerified::too_short(120));  // 19 candidates
  EXPECT_EQ(draw_cuts(120, 19, seed_of(1))->size(), 19u);
  EXPECT_TRUE(draw_cuts(120, 0, seed_of(1))->empty());
}

TEST(DrawCuts, FourteenAscendingIndexesWithinTheMargins) {
  struct Case {
    std::uint64_t n, lo, hi;
  };
  for (const Case c : {Case{120, 100, 118}, Case{1000, 200, 998}}) {
    const auto cuts = draw_cuts(c.n, 14, seed_of(7));
    ASSERT_TRUE(cuts);
    ASSERT_EQ(cuts->size(), 14u);
    for (std::size_t i = 0; i < cuts->size(); ++i) {
      EXPECT_GE((*cuts)[i], c.lo);
      EXPECT_LE((*cuts)[i], c.hi);
      if (i > 0) {
        EXPECT_LT((*cuts)[i - 1], (*cuts)[i]);
      }
    }
    EXPECT_EQ(draw_cuts(c.n, 14, seed_of(7)), cuts);
    EXPECT_NE(draw_cuts(c.n, 14, seed_of(8)), cuts);
  }
}

// The same draw written in Python from the algorithm's words.
TEST(DrawCuts, AgreesWithPythonsHashlib) {
  testing::TempDir dir;
  const char* script = R"(
import hashlib, struct, sys
def draw(n, k, seed):
    margin = max(100, n // 5); last = n - 2; c = last - margin + 1
    limit = (2**64 - 1) // c * c
    out = []; j = 0
    while len(out) < k:
        block = hashlib.sha256(seed + struct.pack('<Q', j)).digest()
        for v in struct.unpack('<4Q', block):
            if len(out) == k: break
            if v >= limit: continue
            cand = margin + v % c
            if cand not in out: out.append(cand)
        j += 1
    return sorted(out)
seed = bytes(range(3, 35))
for n, k in [(120, 14), (120, 19), (1000, 14), (5000, 3)]:
    print(' '.join(map(str, draw(n, k, seed))))
)";
  int status = 0;
  std::istringstream lines(qv::testing::run_python(dir.path(), script, status));
  ASSERT_EQ(status, 0);
  struct Case {
    std::uint64_t n, k;
  };
  for (const Case c : {Case{120, 14}, Case{120, 19}, Case{1000, 14}, Case{5000, 3}}) {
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
