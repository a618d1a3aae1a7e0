// The index that proposes offsets to the row-order probe. Counting sign
// agreement at every offset of every pair of candidates costs about 10^10
// word operations for two datasets of 400 symbols; a copy, though, agrees
// in long runs, so it is enough to find the runs two candidates share.
//
// A run is K consecutive positions of a candidate, at least half of them
// known, keyed by their K sign bits (an unknown position, a zero move say,
// reads as not above 0, so that a copy rounded more coarsely still meets
// its original). The own candidates' runs are indexed once; each run of
// the other dataset's candidates is looked up with its key (signs that
// agree) and its known signs flipped (a negated copy), in one lookup. A meeting at
// own position p and offset j counts only when the offset leaves the
// overlap the probe needs and the positions beside the run agree (or
// disagree) outside 30 % to 70 % as well, which chance meetings almost
// never do. What is left are proposals (own candidate, offset) for the
// exact count.
//
// K follows the sizes so that chance meetings stay near 2 * 10^6 per join
// (key_bits). Short overlaps hold few runs, so joins of the candidates'
// edge windows alone, which cost a small part of the whole, take a smaller K.
#pragma once

#include <compare>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qv-journal/ledger/row_order.h"

namespace qv::row_order::runs {

// Only the first 4096 positions of a candidate are scored against the other.
inline constexpr std::size_t kScored = 4096;
// An index holds at most this many runs and one join looks up at most this
// many at a time (about 100 MB and 32 MB): larger sides go in groups.
inline constexpr std::size_t kMostEntries = std::size_t{1} << 22;
inline constexpr std::size_t kMostLookups = std::size_t{1} << 20;

// The window starts of a candidate that one side of a join takes.
struct Take {
  enum class Part : std::uint8_t {
    all,     // every start
    scored,  // starts before kScored
    beyond,  // starts at kScored or later
    first,   // starts before `edge`
    last,    // windows inside the last `edge` positions
  };
  Part part = Part::all;
  std::size_t edge = 0;

  // [from, to) of the starts of K-position windows in a candidate of n values.
  std::pair<std::size_t, std::size_t> starts(std::size_t n, unsigned k) const;
  auto operator<=>(const Take&) const = default;
};

// The window starts a side takes over all its candidates.
std::size_t count_starts(std::span<const Cand> cands, Take take, unsigned k);

// Runs [bounds[g], bounds[g + 1]) of candidates whose window starts add up
// to at most `most` (a single candidate may hold more).
std::vector<std::size_t> groups(std::span<const Cand> cands, Take take, unsigned k, std::size_t most);

// K for a join of `lookups` windows against `entries` indexed ones: chance
// meetings, 2 * lookups * entries / 2^K with the complement, stay near
// 2 * 10^6; K is kept within 12 to 24.
unsigned key_bits(double lookups, double entries);

// Bits of a word list from bit position `at` (any sign) upwards; 0 outside.
std::uint64_t bits_at(std::span<const std::uint64_t> words, std::int64_t at);

struct Entry {
  std::uint32_t cand : 31;
  std::uint32_t whole : 1;  // the candidate holds all 64 positions after the run
  std::uint32_t at;         // the run's first position
  // The candidate's bits of the 64 positions after the run.
  std::uint64_t known_after, positive_after;
};

// The runs of some candidates' windows by key. A run and its negation (its
// known signs flipped) share one key (the one whose last known sign is
// not positive), so that one lookup meets both the runs that agree and
// those that disagree.
class Index {
 public:
  // The runs of candidates [from, to); entries keep their place in cands.
  static Index build(std::span<const Cand> cands, std::size_t from, std::size_t to, Take take, unsigned k);
  unsigned k() const { return k_; }
  // The runs whose key shares `key`'s bucket; every one of them has that
  // key unless exact() is false, when the caller checks.
  std::span<const Entry> find(std::uint32_t key) const;
  bool exact() const { return shift_ == 0; }
  std::size_t size() const { return entries_.size(); }
  // Keys fall into 2^part_bits() parts of consecutive buckets, each a
  // small slice of the index: lookups taken part by part stay in cache.
  unsigned part_bits() const { return part_bits_; }
  std::size_t part_of(std::uint32_t key) const { return key >> (k_ - 1 - part_bits_); }

 private:
  unsigned k_ = 0, shift_ = 0, part_bits_ = 0;
  std::vector<std::uint32_t> first_;  // per bucket, then the end
  std::vector<Entry> entries_;
};

// The key of c's run at t, or nothing when fewer than half of its K
// positions are known.
std::optional<std::uint32_t> run_key(const Cand& c, std::size_t t, unsigned k);

struct Proposal {
  std::uint32_t theirs;  // their candidate
  std::uint32_t cand;    // own candidate
  std::int64_t offset;   // own position k faces position k + offset of theirs
  auto operator<=>(const Proposal&) const = default;
};

// How many meetings each of their candidates may still be looked at for: a
// candidate whose signs are so regular that its runs meet everywhere is
// better counted in full.
class Budgets {
 public:
  explicit Budgets(std::span<const std::size_t> each);
  bool spent(std::size_t t) const { return left_[t] < 0; }
  // Takes what each worker's meetings used of each budget.
  void charge(std::span<const std::vector<std::int64_t>> used);
  std::span<const std::int64_t> left() const { return left_; }

 private:
  std::vector<std::int64_t> left_;
};

// Whether the up to 64 positions after the run at own position p (or,
// where the overlap ends sooner, before it) that both candidates know agree
// outside 30 % to 70 % at offset j; true when fewer than 20 are known to both.
bool beside_agree(const Cand& a, const Cand& b, std::int64_t p, std::int64_t j, unsigned k);

// One side of a join: the own candidates or theirs.
struct Side {
  std::span<const Cand> cands;
  bool own;
};

// Looks up the windows that `take` takes of candidates [from, to) of one
// side in the index of the other side's candidates, on up to `workers`
// threads, and appends the proposals of the meetings to `out` (one list
// per worker). Each meeting looked at is taken from its candidate of
// theirs' budget; one whose budget is spent gives incomplete proposals.
void meet(const Index& index, Side indexed, Side looked_up, std::size_t from, std::size_t to, Take take,
          Budgets& budgets, std::size_t workers, std::vector<std::vector<Proposal>>& out);

}  // namespace qv::row_order::runs
