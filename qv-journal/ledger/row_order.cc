#include "qv-journal/ledger/row_order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qv-journal/ledger/series_lineup.h"
#include "qv-journal/ledger/sign_runs.h"

namespace qv::row_order {

namespace {

using runs::kScored;
constexpr std::size_t kMinPairs = 20;
constexpr double kMinScore = 0.2;
constexpr double kSameRho = 0.9;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Adds (score, offset) to a list of the 3 best, best first, unless it holds
// the offset already; equal scores keep their order.
void keep_best(std::vector<Offset>& best, double score, std::int64_t offset) {
  if (std::any_of(best.begin(), best.end(), [&](const Offset& o) { return o.offset == offset; })) return;
  best.push_back({score, offset});
  if (best.size() >= 2) {
    std::stable_sort(best.begin(), best.end(), [](const Offset& x, const Offset& y) { return x.score > y.score; });
    if (best.size() > 3) best.resize(3);
  }
}

// The rank-correlation step over the listed offsets.
bool same_at(const Cand& a, const Cand& b, const std::vector<Offset>& best) {
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  std::vector<double> x, y;
  for (const auto& [score, d] : best) {
    const std::int64_t s = std::max<std::int64_t>(0, -d);
    const std::int64_t e = lb - d < 0 ? s : std::min(la, lb - d);
    const std::int64_t overlap = std::max<std::int64_t>(0, e - s);
    if (overlap < need_overlap(la, lb, d)) continue;
    x.clear();
    y.clear();
    for (std::int64_t i = 0; i < overlap; ++i) {
      const double va = a.values[s + i], vb = b.values[s + d + i];
      if (!std::isfinite(va) || !std::isfinite(vb)) continue;
      x.push_back(va);
      y.push_back(vb);
    }
    if (x.size() < kMinPairs || 2 * static_cast<std::int64_t>(x.size()) < overlap) continue;
    if (auto r = data_identity::spearman(x, y); r && std::abs(*r) >= kSameRho) return true;
  }
  return false;
}

bool longer_than_scored(const Cand& a, const Cand& b) {
  return a.values.size() > kScored || b.values.size() > kScored;
}

}  // namespace

std::optional<Cand> Cand::create(std::vector<double> values) {
  if (!value::varies(values, kMinPairs)) return std::nullopt;
  Cand c;
  const std::size_t words = (values.size() + 63) / 64;
  c.positive.assign(words, 0);
  c.known.assign(words, 0);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double v = values[k];
    if (!std::isfinite(v)) continue;
    if (v > 0) c.positive[k / 64] |= 1ULL << (k % 64);
    if (v != 0) c.known[k / 64] |= 1ULL << (k % 64);
  }
  c.values = std::move(values);
  return c;
}

Phases Phases::of(std::span<const std::uint64_t> w) {
  const std::size_t c = w.size();
  auto at = [&](std::int64_t i) { return i >= 0 && static_cast<std::size_t>(i) < c ? w[i] : 0; };
  Phases out;
  out.by_shift.assign(64, std::vector<std::uint64_t>(c + 2));
  for (unsigned p = 0; p < 64; ++p) {
    for (std::size_t i = 0; i < c + 2; ++i) {
      const auto ii = static_cast<std::int64_t>(i);
      out.by_shift[p][i] = p == 0 ? at(ii - 1) : (at(ii - 1) >> p) | (at(ii) << (64 - p));
    }
  }
  return out;
}

namespace {

// Eight neighbouring lags j = 64 m + p, p = p0..p0+7, of one word offset m:
// a's words against b's shifted copies, whose word ia + m + 1 faces a's word
// ia. The copies hold the 64 shifts of one word side by side (b_known and
// b_positive point at shift p0 of the first word faced), so the eight lags
// are one load. left[ia] - left_end is how many of a's known bits lie in
// words ia onwards.
struct LagBlock {
  const std::uint64_t* a_known;
  const std::uint64_t* a_positive;
  const std::int32_t* left;
  std::int32_t left_end;
  std::size_t words;
  const std::uint64_t* b_known;
  const std::uint64_t* b_positive;
};

// The known pairs w and the pairs with equal signs v of a block's lags.
// Returns the lags worth the exact test, 0 as soon as none can be. The hot
// loop of the probe, built once per instruction set below.
[[gnu::always_inline]] inline unsigned count_lags(const LagBlock& x, std::int64_t* w, std::int64_t* v) {
  const auto [a_known, a_positive, left, left_end, words, b_known, b_positive] = x;
  std::int64_t w8[8] = {}, v8[8] = {};
  auto add_word = [&](std::size_t ia) {
    const std::uint64_t known = a_known[ia], positive = a_positive[ia];
    const std::uint64_t* bk = b_known + 64 * ia;
    const std::uint64_t* bp = b_positive + 64 * ia;
    for (std::size_t l = 0; l < 8; ++l) {
      const std::uint64_t both = known & bk[l];
      w8[l] += std::popcount(both);
      v8[l] += std::popcount(both & ~(positive ^ bp[l]));
    }
  };
  // A lag is kept only when |2v - w| >= 0.4 w at its end. With r known
  // bits of a still to come, w grows by some g <= r and |2v - w| by at most
  // g, so |2v - w| - 0.4 w can still grow by 0.6 r at most: once
  // 5 |2v - w| + 3 r < 2 w for every lane, no lane can be kept. Unrelated
  // series reach that after about 60 % of their words.
  const std::size_t watch_from = words - 2 * words / 5;
  std::size_t ia = 0;
  for (; ia < watch_from; ++ia) add_word(ia);
  while (ia < words) {
    add_word(ia++);
    if (ia < words) add_word(ia++);
    if (ia == words) break;
    const std::int64_t rest = left[ia] - left_end;
    std::int64_t hope = std::numeric_limits<std::int64_t>::min();
    for (std::size_t l = 0; l < 8; ++l) hope = std::max(hope, 5 * std::abs(2 * v8[l] - w8[l]) + 3 * rest - 2 * w8[l]);
    if (hope < 0) return 0;
  }
  // The lags worth a closer look: 20 known pairs or more, and agreement
  // outside 35 % to 65 %, far wider than the band the score drops, so that
  // the exact test is left to the few.
  unsigned worth = 0;
  for (std::size_t l = 0; l < 8; ++l) {
    const std::int64_t d = 2 * v8[l] - w8[l];
    worth |= static_cast<unsigned>(w8[l] >= static_cast<std::int64_t>(kMinPairs) && 20 * std::abs(d) >= 6 * w8[l])
             << l;
  }
  std::copy(w8, w8 + 8, w);
  std::copy(v8, v8 + 8, v);
  return worth;
}

using CountLags = unsigned (*)(const LagBlock&, std::int64_t*, std::int64_t*);

unsigned count_lags_plain(const LagBlock& x, std::int64_t* w, std::int64_t* v) { return count_lags(x, w, v); }

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512vpopcntdq"))) unsigned count_lags_wide(const LagBlock& x, std::int64_t* w,
                                                                          std::int64_t* v) {
  return count_lags(x, w, v);
}

__attribute__((target("popcnt"))) unsigned count_lags_popcnt(const LagBlock& x, std::int64_t* w, std::int64_t* v) {
  return count_lags(x, w, v);
}
#endif

// Counts are the same on every processor; only the speed differs.
CountLags pick_count_lags() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512vpopcntdq")) return count_lags_wide;
  if (__builtin_cpu_supports("popcnt")) return count_lags_popcnt;
#endif
  return count_lags_plain;
}

// slide() with b's shifted copies made once by the caller.
void slide_shifted(const Cand& a, const Cand& b, const Shifted& shifted, bool swapped, std::vector<Offset>& best) {
  static const CountLags count = pick_count_lags();
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  const std::int64_t scored = std::min<std::int64_t>(la, kScored);
  const auto a_words = static_cast<std::int64_t>(std::min<std::size_t>(64, a.known.size()));
  const auto b_words = static_cast<std::int64_t>(shifted.words());
  const std::int64_t first = 1 - scored, last = lb - 1;
  if (first > last) return;
  const std::int64_t need_at_0 = need_overlap(la, lb, 0), need_elsewhere = need_overlap(la, lb, 1);
  // No lag outside these faces as many positions as the least need: at lag
  // j < 0 the overlap is at most la + j, at j >= 0 at most lb - j.
  const std::int64_t least = std::min(need_at_0, need_elsewhere);
  const std::int64_t j_lo = std::max(first, least - la), j_hi = std::min(last, lb - least);
  if (j_lo > j_hi) return;
  // Lags are counted eight at a time; the few whose agreement lies outside
  // 30 % to 70 % are then taken in ascending order, as the list wants.
  std::vector<std::pair<std::int64_t, double>> kept;
  std::int64_t w8[8], v8[8];
  // left[i]: a's known bits in its words i onwards.
  std::int32_t left[65] = {};
  for (std::int64_t i = a_words - 1; i >= 0; --i) left[i] = left[i + 1] + std::popcount(a.known[i]);
  for (std::int64_t m = floor_div(j_lo, 64); m <= floor_div(j_hi, 64); ++m) {
    // Only a's words that face a word of b's copies count anything: the
    // rest would pair with zeros.
    const std::int64_t lo = std::max<std::int64_t>(0, -m - 1), hi = std::min(a_words, b_words - m - 1);
    if (lo >= hi) continue;
    for (std::int64_t p0 = 0; p0 < 64; p0 += 8) {
      if (64 * m + p0 + 7 < j_lo || 64 * m + p0 > j_hi) continue;
      const LagBlock block{a.known.data() + lo,
                           a.positive.data() + lo,
                           left + lo,
                           left[hi],
                           static_cast<std::size_t>(hi - lo),
                           shifted.known_at(m + 1 + lo) + p0,
                           shifted.positive_at(m + 1 + lo) + p0};
      unsigned worth = count(block, w8, v8);
      for (; worth != 0; worth &= worth - 1) {
        const int l = std::countr_zero(worth);
        const std::int64_t j = 64 * m + p0 + l;
        if (j < first || j > last) continue;
        const std::int64_t s = std::max<std::int64_t>(0, -j);
        const std::int64_t e = std::max(s, std::min(la, lb - j));
        if (e - s < (j == 0 ? need_at_0 : need_elsewhere)) continue;
        const std::int64_t w = w8[l], v = v8[l];
        const double score = std::abs(static_cast<double>(v) / static_cast<double>(w) - 0.5);
        if (score >= kMinScore) kept.emplace_back(j, score);
      }
    }
  }
  std::sort(kept.begin(), kept.end());
  for (const auto& [j, score] : kept) keep_best(best, score, swapped ? -j : j);
}

}  // namespace

void slide(const Cand& a, const Cand& b, bool swapped, std::vector<Offset>& best) {
  slide_shifted(a, b, Shifted::of(b), swapped, best);
}

Shifted Shifted::of(const Cand& c) {
  Shifted s;
  s.words_ = c.known.size() + 2;
  s.known_.resize(64 * s.words_);
  s.positive_.resize(64 * s.words_);
  const Phases known = Phases::of(c.known), positive = Phases::of(c.positive);
  for (std::size_t p = 0; p < 64; ++p) {
    for (std::size_t i = 0; i < s.words_; ++i) {
      s.known_[64 * i + p] = known.by_shift[p][i];
      s.positive_[64 * i + p] = positive.by_shift[p][i];
    }
  }
  return s;
}

bool line_up(const Cand& a, const Cand& b) { return line_up(a, b, Shifted::of(b)); }

bool line_up(const Cand& a, const Cand& b, const Shifted& b_shifted) {
  std::vector<Offset> best;
  slide_shifted(a, b, b_shifted, false, best);
  if (longer_than_scored(a, b)) slide_shifted(b, a, Shifted::of(a), true, best);
  return same_at(a, b, best);
}

[[gnu::target_clones("popcnt", "default")]] std::optional<double> lag_score(const Cand& a, const Cand& b,
                                                                            std::int64_t j) {
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  const std::int64_t scored = std::min<std::int64_t>(la, kScored);
  if (j < 1 - scored || j > lb - 1) return std::nullopt;
  const std::int64_t s = std::max<std::int64_t>(0, -j), e = std::max(s, std::min(la, lb - j));
  if (e - s < need_overlap(la, lb, j)) return std::nullopt;
  // a's words that face some of b: positions 64 i .. 64 i + 63 against
  // 64 i + j onwards.
  const auto words = static_cast<std::int64_t>(std::min<std::size_t>(64, a.known.size()));
  const std::int64_t lo = std::max<std::int64_t>(0, floor_div(-j, 64)), hi = std::min(words, floor_div(lb - j - 1, 64) + 1);
  std::int64_t w = 0, v = 0;
  for (std::int64_t i = lo; i < hi; ++i) {
    const std::uint64_t both = a.known[i] & runs::bits_at(b.known, 64 * i + j);
    w += std::popcount(both);
    v += std::popcount(both & ~(a.positive[i] ^ runs::bits_at(b.positive, 64 * i + j)));
  }
  if (w < static_cast<std::int64_t>(kMinPairs)) return std::nullopt;
  const double score = std::abs(static_cast<double>(v) / static_cast<double>(w) - 0.5);
  if (score < kMinScore) return std::nullopt;
  return score;
}

bool line_up_at(const Cand& a, const Cand& b, std::span<const std::int64_t> offsets) {
  std::vector<Offset> best;
  for (const std::int64_t j : offsets)
    if (auto score = lag_score(a, b, j)) keep_best(best, *score, j);
  if (longer_than_scored(a, b))
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
      if (auto score = lag_score(b, a, -*it)) keep_best(best, *score, *it);
  return same_at(a, b, best);
}

}  // namespace qv::row_order
