// The row-order probe of the same-data links: two datasets whose rows line
// up at some offset, whatever their time stamps say, hold the same data
// when the signs of their moves agree (or disagree) far from chance at that
// offset and their values there are rank-correlated by 0.9 in magnitude.
// Signs are compared 64 positions per word. The probe takes the offsets an
// index of sign runs proposes (sign_runs.h) and counts those exactly; the
// full count over every offset, 64 shifted copies at a time, stays as the
// reference the proposals are measured against.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qv-journal/ledger/family_file.h"
#include "qv-journal/ledger/value_groups.h"

namespace qv::row_order {

struct Cand {
  std::vector<double> values;
  std::vector<std::uint64_t> positive;  // bit k: value k finite and above 0
  std::vector<std::uint64_t> known;     // bit k: value k finite and nonzero

  // Nothing under 20 finite values or when every finite value is the first.
  static std::optional<Cand> create(std::vector<double> values);
};

// The 64 shifted copies of a bit list: word i of shift p holds the bits
// from position 64 * (i - 1) + p upwards, bits outside the list 0.
struct Phases {
  std::vector<std::vector<std::uint64_t>> by_shift;
  static Phases of(std::span<const std::uint64_t> words);
};

struct Offset {
  double score = 0;
  std::int64_t offset = 0;  // position k of a faces position k + offset of b
  bool operator==(const Offset&) const = default;
};

// Adds the offsets at which a's and b's signs agree outside 30 % to 70 %;
// keeps the 3 best, best first. Swapped records the offsets of b against a.
void slide(const Cand& a, const Cand& b, bool swapped, std::vector<Offset>& best);

// The overlap an offset needs: 20 positions for equal lengths at offset 0,
// else 250 or a tenth of the shorter length, whichever is more.
inline std::int64_t need_overlap(std::int64_t la, std::int64_t lb, std::int64_t j) {
  if (j == 0 && la == lb) return 20;
  const std::int64_t shorter = la < lb ? la : lb;
  // ceil(0.1 * shorter), as the double it was always taken from.
  const auto tenth = static_cast<std::int64_t>(std::ceil(0.1 * static_cast<double>(shorter)));
  return tenth > 250 ? tenth : 250;
}

// slide()'s score at one offset j: |agreement - 1/2| over a's first 4096
// positions, or nothing where slide() would add nothing.
std::optional<double> lag_score(const Cand& a, const Cand& b, std::int64_t j);

// The candidates of a dataset's own rows: per symbol and column, its
// moves and, for values of both signs, its levels.
class RowProbe {
 public:
  static std::expected<RowProbe, JournalError> create(const value::Rows& rows);
  // Whether the family entries line up with one of the candidates at an
  // offset the sign-run index proposes; their candidates run on every core.
  // The probe keeps its indexes for later calls (when one index holds all
  // of its runs).
  bool links(std::span<const same_data::Entry> entries) const;
  // The same over every offset of every pair: the reference.
  bool links_by_full_count(std::span<const same_data::Entry> entries) const;
  const std::vector<Cand>& candidates() const { return cands_; }

 private:
  struct Indexes;
  std::vector<Cand> cands_;
  std::shared_ptr<Indexes> indexes_;
};

// A candidate's Phases of its known and positive bits, word by word: the
// 64 shifts of word i side by side, so that neighbouring lags read one run.
class Shifted {
 public:
  static Shifted of(const Cand& c);
  // The words of each shifted copy: the candidate's words and 2.
  std::size_t words() const { return words_; }
  // Word i of the copies shifted by 0..63, for 0 <= i < words().
  const std::uint64_t* known_at(std::int64_t i) const { return known_.data() + 64 * i; }
  const std::uint64_t* positive_at(std::int64_t i) const { return positive_.data() + 64 * i; }

 private:
  std::size_t words_ = 0;
  std::vector<std::uint64_t> known_, positive_;
};

// Whether candidates a and b hold the same data at one of their best offsets.
bool line_up(const Cand& a, const Cand& b);
// The same with b's shifted copies made once by the caller (a's, needed
// only when a or b is longer than 4096 values, are made here).
bool line_up(const Cand& a, const Cand& b, const Shifted& b_shifted);
// The same with the offsets restricted to `offsets` (ascending, distinct):
// slide()'s list as it would be if only those were counted.
bool line_up_at(const Cand& a, const Cand& b, std::span<const std::int64_t> offsets);

}  // namespace qv::row_order
