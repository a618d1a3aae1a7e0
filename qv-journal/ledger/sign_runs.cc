#include "qv-journal/ledger/sign_runs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "qv-sys/thread_set.h"

namespace qv::row_order::runs {

namespace {

// Chance meetings a join aims at: a few milliseconds of neighbour checks.
constexpr double kChanceMeetings = 2e6;
constexpr unsigned kLeastBits = 12, kMostBits = 24;
// Buckets of the index: at most 2^22 (16 MB of bucket starts); a larger K
// shares buckets between keys.
constexpr unsigned kMostBucketBits = 22;
// 256 parts: a part of an index of 10^6 runs holds about 100 KB.
constexpr unsigned kPartBits = 8;
constexpr std::int64_t kBeside = 64;
constexpr std::int64_t kLeastBeside = 20;
constexpr std::size_t kWindowsPerWorker = 1 << 15;
constexpr std::uint32_t kAhead = 8;

std::uint64_t low_bits(unsigned k) { return k >= 64 ? ~0ULL : (1ULL << k) - 1; }

[[gnu::always_inline]] inline std::uint64_t bits_from(std::span<const std::uint64_t> words, std::int64_t at) {
  const auto n = static_cast<std::int64_t>(words.size());
  auto word = [&](std::int64_t i) { return i >= 0 && i < n ? words[static_cast<std::size_t>(i)] : 0ULL; };
  const std::int64_t i = at >= 0 ? at / 64 : -((-at + 63) / 64);
  const auto s = static_cast<unsigned>(at - 64 * i);
  return s == 0 ? word(i) : (word(i) >> s) | (word(i + 1) << (64 - s));
}

// The key of a run from its known and positive bits: the signs, unknown
// positions (zero moves, say) read as not above 0, so that a copy rounded
// more coarsely, whose small moves became zeros, still meets its original;
// or, when the last known sign is positive, the known signs flipped, so
// that a negated copy (the same zeros, every other sign flipped) has the
// same key.
[[gnu::always_inline]] inline std::uint32_t key_from(std::uint64_t known, std::uint64_t positive, std::uint64_t mask) {
  const std::uint64_t up = positive & mask, down = ~positive & known & mask;
  return static_cast<std::uint32_t>(std::min(up, down));
}

// The key of c's run at t, or nothing when fewer than half of its K
// positions are known.
[[gnu::always_inline]] inline std::optional<std::uint32_t> key_of(const Cand& c, std::int64_t t, unsigned k) {
  const std::uint64_t mask = low_bits(k), known = bits_from(c.known, t);
  if (2 * static_cast<unsigned>(std::popcount(known & mask)) < k) return std::nullopt;
  return key_from(known, bits_from(c.positive, t), mask);
}

// Agreement outside 30 % to 70 %, |v / w - 1/2| >= 1/5, or too few to tell.
[[gnu::always_inline]] inline bool far_from_chance(std::int64_t w, std::int64_t v) {
  return w < kLeastBeside || 5 * std::abs(2 * v - w) >= 2 * w;
}

[[gnu::always_inline]] inline bool agree_beside(const Cand& a, const Cand& b, std::int64_t p, std::int64_t j,
                                                unsigned k) {
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  const std::int64_t lo = std::max<std::int64_t>(0, -j), hi = std::min(la, lb - j);
  const std::int64_t after_from = p + k, after_to = std::clamp(hi, after_from, after_from + kBeside);
  const std::int64_t before_to = p, before_from = std::clamp(p - (kBeside - (after_to - after_from)), lo, p);
  std::int64_t w = 0, v = 0;
  for (const auto& [from, to] : {std::pair{after_from, after_to}, std::pair{before_from, before_to}}) {
    if (to <= from) continue;
    const std::uint64_t m = low_bits(static_cast<unsigned>(to - from));
    const std::uint64_t both = bits_from(a.known, from) & bits_from(b.known, from + j) & m;
    w += std::popcount(both);
    v += std::popcount(both & ~(bits_from(a.positive, from) ^ bits_from(b.positive, from + j)));
  }
  return far_from_chance(w, v);
}

// Workers for a side of `windows` window starts: threads only where they pay.
std::size_t workers_for(std::size_t windows, std::size_t most) {
  return std::clamp<std::size_t>(windows / kWindowsPerWorker, 1, std::max<std::size_t>(1, most));
}

// Runs of candidates [bounds[w], bounds[w + 1]) holding about as many
// window starts each.
std::vector<std::size_t> split(std::span<const Cand> cands, Take take, unsigned k, std::size_t workers) {
  const std::size_t windows = count_starts(cands, take, k);
  std::vector<std::size_t> bounds{0};
  for (std::size_t t = 0, seen = 0; t < cands.size(); ++t) {
    const auto [from, to] = take.starts(cands[t].values.size(), k);
    seen += to - from;
    if (seen * workers >= bounds.size() * windows && bounds.size() < workers) bounds.push_back(t + 1);
  }
  while (bounds.size() <= workers) bounds.push_back(cands.size());
  return bounds;
}

// A run: its key, its candidate, its first position and the candidate's
// bits of the 64 positions after it.
struct Run {
  std::uint32_t key, cand, at;
  bool whole;  // the candidate holds all 64 positions after the run
  std::uint64_t known_after, positive_after;
};

// The runs of candidates [from, to) that `take` takes, ordered by the part
// of their keys: part p is [first[p], first[p + 1]) of runs. The keys are
// taken and counted by part first, then the runs placed, so that each part
// is written in one place.
struct RunsByPart {
  std::vector<Run> runs;
  std::vector<std::uint32_t> first;
};

// Calls fn(start, key, known after, positive after) for every run of c
// starting in [from, to): the words of both bit lists are read once per 64
// starts, so a run costs a few shifts.
template <class Fn>
[[gnu::always_inline]] inline void each_run(const Cand& c, std::size_t from, std::size_t to, unsigned k, Fn&& fn) {
  const std::size_t words = c.known.size();
  auto word = [&](const std::vector<std::uint64_t>& w, std::size_t i) { return i < words ? w[i] : 0ULL; };
  auto from_bit = [](std::uint64_t lo, std::uint64_t hi, unsigned s) { return s == 0 ? lo : (lo >> s) | (hi << (64 - s)); };
  const std::uint64_t mask = low_bits(k);
  for (std::size_t t = from; t < to;) {
    const std::size_t i = t / 64;
    const std::uint64_t k0 = word(c.known, i), k1 = word(c.known, i + 1), k2 = word(c.known, i + 2);
    const std::uint64_t p0 = word(c.positive, i), p1 = word(c.positive, i + 1), p2 = word(c.positive, i + 2);
    for (const std::size_t end = std::min(to, 64 * (i + 1)); t < end; ++t) {
      const auto s = static_cast<unsigned>(t % 64);
      const std::uint64_t known = from_bit(k0, k1, s);
      if (2 * static_cast<unsigned>(std::popcount(known & mask)) < k) continue;
      const std::uint64_t positive = from_bit(p0, p1, s);
      const std::uint32_t key = key_from(known, positive, mask);
      // Bits t + k onwards: the rest of this window, then the next one's.
      const std::uint64_t known_after = (known >> k) | (from_bit(k1, k2, s) << (64 - k));
      const std::uint64_t positive_after = (positive >> k) | (from_bit(p1, p2, s) << (64 - k));
      fn(t, key, known_after, positive_after);
    }
  }
}

[[gnu::target_clones("popcnt", "default")]] void fill(RunsByPart& out, const Index& index,
                                                      std::span<const Cand> cands, std::size_t from, std::size_t to,
                                                      Take take) {
  const unsigned k = index.k();
  const std::size_t parts = std::size_t{1} << index.part_bits();
  out.first.assign(parts + 1, 0);
  for (std::size_t c = from; c < to; ++c) {
    const auto [t_from, t_to] = take.starts(cands[c].values.size(), k);
    each_run(cands[c], t_from, t_to, k,
             [&](std::size_t, std::uint32_t key, std::uint64_t, std::uint64_t) { ++out.first[index.part_of(key) + 1]; });
  }
  for (std::size_t p = 1; p <= parts; ++p) out.first[p] += out.first[p - 1];
  out.runs.resize(out.first.back());
  std::vector<std::uint32_t> next(out.first.begin(), out.first.end() - 1);
  for (std::size_t c = from; c < to; ++c) {
    const auto n = cands[c].values.size();
    const auto [t_from, t_to] = take.starts(n, k);
    each_run(cands[c], t_from, t_to, k, [&](std::size_t t, std::uint32_t key, std::uint64_t known, std::uint64_t positive) {
      out.runs[next[index.part_of(key)]++] =
          Run{key, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(t), t + k + kBeside <= n, known, positive};
    });
  }
}

// The runs of candidates [from, to) by part, gathered on up to `workers` threads.
std::vector<RunsByPart> gather(const Index& index, std::span<const Cand> cands, std::size_t from, std::size_t to,
                               Take take, std::size_t workers) {
  std::vector<std::size_t> bounds = split(cands.subspan(from, to - from), take, index.k(), workers);
  for (auto& b : bounds) b += from;
  std::vector<RunsByPart> out(workers);
  sys::parallel_for_in_set(workers, workers,
                           [&](std::size_t w) { fill(out[w], index, cands, bounds[w], bounds[w + 1], take); });
  return out;
}

}  // namespace

std::pair<std::size_t, std::size_t> Take::starts(std::size_t n, unsigned k) const {
  if (n < k) return {0, 0};
  const std::size_t end = n - k + 1;  // one past the last start
  std::size_t from = 0, to = end;
  switch (part) {
    case Part::all: break;
    case Part::scored: to = std::min(end, kScored); break;
    case Part::beyond: from = std::min(end, kScored); break;
    case Part::first: to = std::min(end, edge); break;
    case Part::last: from = n > edge ? n - edge : 0; break;
  }
  return {std::min(from, to), to};
}

std::size_t count_starts(std::span<const Cand> cands, Take take, unsigned k) {
  std::size_t n = 0;
  for (const auto& c : cands) {
    const auto [from, to] = take.starts(c.values.size(), k);
    n += to - from;
  }
  return n;
}

unsigned key_bits(double lookups, double entries) {
  const double wanted = 2 * lookups * entries / kChanceMeetings;
  if (!(wanted > 1)) return kLeastBits;
  const double bits = std::ceil(std::log2(wanted));
  return static_cast<unsigned>(std::clamp(bits, double(kLeastBits), double(kMostBits)));
}

std::uint64_t bits_at(std::span<const std::uint64_t> words, std::int64_t at) { return bits_from(words, at); }


Index Index::build(std::span<const Cand> cands, std::size_t from, std::size_t to, Take take, unsigned k) {
  Index index;
  index.k_ = k;
  // A key has K - 1 bits that vary: its last is always 0.
  const unsigned bucket_bits = std::min(k - 1, kMostBucketBits);
  index.shift_ = k - 1 - bucket_bits;
  index.part_bits_ = std::min(bucket_bits, kPartBits);
  const std::size_t parts = std::size_t{1} << index.part_bits_;
  const std::size_t per_part = std::size_t{1} << (bucket_bits - index.part_bits_);
  index.first_.assign((std::size_t{1} << bucket_bits) + 1, 0);
  // The runs by part first, then each part by bucket: both steps write to
  // few places at a time, where one pass by bucket would write all over.
  const std::size_t workers = workers_for(count_starts(cands.subspan(from, to - from), take, k), sys::compute_workers());
  const std::vector<RunsByPart> staged = gather(index, cands, from, to, take, workers);
  std::vector<std::size_t> part_start(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p) {
    part_start[p + 1] = part_start[p];
    for (const auto& s : staged) part_start[p + 1] += s.first[p + 1] - s.first[p];
  }
  index.entries_.resize(part_start.back());
  sys::parallel_for_in_set(parts, workers, [&](std::size_t p) {
    // Bucket starts of this part: its count per bucket, then the running sum.
    const std::size_t first_bucket = p * per_part;
    std::vector<std::uint32_t> next(per_part, 0);
    for (const auto& s : staged)
      for (std::uint32_t i = s.first[p]; i < s.first[p + 1]; ++i)
        ++next[(s.runs[i].key >> index.shift_) - first_bucket];
    auto start = static_cast<std::uint32_t>(part_start[p]);
    for (std::size_t b = 0; b < per_part; ++b) {
      index.first_[first_bucket + b] = start;
      start += std::exchange(next[b], start);
    }
    for (const auto& s : staged)
      for (std::uint32_t i = s.first[p]; i < s.first[p + 1]; ++i) {
        const Run& r = s.runs[i];
        index.entries_[next[(r.key >> index.shift_) - first_bucket]++] =
            Entry{r.cand, r.whole, r.at, r.known_after, r.positive_after};
      }
  });
  index.first_.back() = static_cast<std::uint32_t>(part_start.back());
  return index;
}

std::optional<std::uint32_t> run_key(const Cand& c, std::size_t t, unsigned k) {
  return key_of(c, static_cast<std::int64_t>(t), k);
}

std::vector<std::size_t> groups(std::span<const Cand> cands, Take take, unsigned k, std::size_t most) {
  std::vector<std::size_t> bounds{0};
  std::size_t held = 0;
  for (std::size_t c = 0; c < cands.size(); ++c) {
    const auto [from, to] = take.starts(cands[c].values.size(), k);
    if (held > 0 && held + (to - from) > most) {
      bounds.push_back(c);
      held = 0;
    }
    held += to - from;
  }
  bounds.push_back(cands.size());
  return bounds;
}

std::span<const Entry> Index::find(std::uint32_t key) const {
  const std::uint32_t b = key >> shift_;
  return std::span(entries_).subspan(first_[b], first_[b + 1] - first_[b]);
}

bool beside_agree(const Cand& a, const Cand& b, std::int64_t p, std::int64_t j, unsigned k) {
  return agree_beside(a, b, p, j, k);
}

Budgets::Budgets(std::span<const std::size_t> each) : left_(each.begin(), each.end()) {}

void Budgets::charge(std::span<const std::vector<std::int64_t>> used) {
  for (const auto& u : used)
    for (std::size_t t = 0; t < u.size(); ++t) left_[t] -= u[t];
}

namespace {

// Each candidate's length and ceil(0.1 * length), as the overlap rule takes it.
struct Lengths {
  std::vector<std::int64_t> n, tenth;

  explicit Lengths(std::span<const Cand> cands) {
    for (const auto& c : cands) {
      n.push_back(static_cast<std::int64_t>(c.values.size()));
      tenth.push_back(static_cast<std::int64_t>(std::ceil(0.1 * static_cast<double>(c.values.size()))));
    }
  }
};

struct Join {
  const Index& index;
  std::span<const Cand> own, theirs;
  const Lengths &own_lengths, &their_lengths;
  std::span<const std::int64_t> left;
};

// Whether the meeting of own position p and their position q proposes its
// offset: the overlap it needs, and the positions beside the run far from
// chance. `quick` is the agreement of the 64 positions after the run, which
// decides unless the overlap ends before them.
[[gnu::always_inline]] inline bool proposes(const Join& x, std::uint32_t a, std::uint32_t p, std::uint32_t b,
                                            std::uint32_t q, bool quick, std::int64_t& j) {
  const unsigned k = x.index.k();
  const std::int64_t la = x.own_lengths.n[a], lb = x.their_lengths.n[b];
  j = std::int64_t{q} - std::int64_t{p};
  const std::int64_t s = std::max<std::int64_t>(0, -j), end = std::min(la, lb - j);
  const std::int64_t need =
      j == 0 && la == lb ? 20 : std::max<std::int64_t>(250, std::min(x.own_lengths.tenth[a], x.their_lengths.tenth[b]));
  if (end - s < need) return false;
  if (std::int64_t{p} + k + kBeside <= end) return quick;
  return agree_beside(x.own[a], x.theirs[b], p, j, k);
}

// The meetings of one part's lookups; the hot loop of the index. The
// positions after each run travel with it, so that nearly every meeting is
// judged without reading either candidate again.
template <bool kOwnIndexed>
[[gnu::always_inline]] inline void meet_runs(const Join& x, std::span<const RunsByPart> lookups, std::size_t part,
                                             std::vector<std::int64_t>& used, std::vector<Proposal>& out) {
  const unsigned k = x.index.k();
  for (const auto& list : lookups) {
    const std::uint32_t end = list.first[part + 1];
    for (std::uint32_t i = list.first[part]; i < end; ++i) {
      const Run& l = list.runs[i];
      // The bucket of a lookup a few ahead, on its way while this one is met.
      if (i + kAhead < end) __builtin_prefetch(x.index.find(list.runs[i + kAhead].key).data());
      const auto met = x.index.find(l.key);
      if (met.empty()) continue;
      if constexpr (kOwnIndexed) {
        // Their candidate is the lookup's: one charge for all its meetings.
        std::int64_t& spent = used[l.cand];
        if (spent + static_cast<std::int64_t>(met.size()) > x.left[l.cand]) {
          spent = x.left[l.cand] + 1;  // more than is left, whatever the others spend
          continue;
        }
        spent += static_cast<std::int64_t>(met.size());
      }
      for (const Entry& e : met) {
        const std::uint64_t both = e.known_after & l.known_after;
        const bool quick = far_from_chance(std::popcount(both), std::popcount(both & ~(e.positive_after ^ l.positive_after)));
        if (!quick && e.whole && l.whole) continue;  // the usual chance meeting
        const auto& indexed = kOwnIndexed ? x.own : x.theirs;
        if (!x.index.exact() && *key_of(indexed[e.cand], e.at, k) != l.key) continue;
        if constexpr (!kOwnIndexed) {
          std::int64_t& spent = used[e.cand];
          if (spent >= x.left[e.cand]) {
            spent = x.left[e.cand] + 1;
            continue;
          }
          ++spent;
        }
        const std::uint32_t a = kOwnIndexed ? e.cand : l.cand, b = kOwnIndexed ? l.cand : e.cand;
        const std::uint32_t p = kOwnIndexed ? e.at : l.at, q = kOwnIndexed ? l.at : e.at;
        if (std::int64_t j; proposes(x, a, p, b, q, quick, j)) out.push_back({b, a, j});
      }
    }
  }
}

[[gnu::target_clones("popcnt", "default")]] void meet_part(const Join& x, bool own_indexed,
                                                           std::span<const RunsByPart> lookups, std::size_t part,
                                                           std::vector<std::int64_t>& used,
                                                           std::vector<Proposal>& out) {
  if (own_indexed)
    meet_runs<true>(x, lookups, part, used, out);
  else
    meet_runs<false>(x, lookups, part, used, out);
}

}  // namespace

void meet(const Index& index, Side indexed, Side looked_up, std::size_t from, std::size_t to, Take take,
          Budgets& budgets, std::size_t workers, std::vector<std::vector<Proposal>>& out) {
  const std::size_t parts = std::size_t{1} << index.part_bits();
  workers = workers_for(count_starts(looked_up.cands.subspan(from, to - from), take, index.k()), workers);
  out.resize(std::max(out.size(), workers));
  // Every run looked up, by part; then the parts, each against its small
  // slice of the index.
  const std::vector<RunsByPart> lookups = gather(index, looked_up.cands, from, to, take, workers);
  const std::span<const Cand> own = indexed.own ? indexed.cands : looked_up.cands;
  const std::span<const Cand> theirs = indexed.own ? looked_up.cands : indexed.cands;
  const Lengths own_lengths(own), their_lengths(theirs);
  const Join join{index, own, theirs, own_lengths, their_lengths, budgets.left()};
  std::vector<std::vector<std::int64_t>> used(workers, std::vector<std::int64_t>(theirs.size(), 0));
  sys::parallel_for_workers_in_set(parts, workers, [&](std::size_t part, std::size_t w) {
    meet_part(join, indexed.own, lookups, part, used[w], out[w]);
  });
  budgets.charge(used);
}

}  // namespace qv::row_order::runs
