// Sums the way numpy sums float64 arrays (pairwise, blocks of 128, eight
// partial sums), so the engine's figures equal a numpy user's to the bit.
// The grouping is part of the result: nothing here may be reassociated.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qv::npsum {

// Where numpy splits a pairwise sum of n > 128 values: the left part's length.
inline std::size_t split_point(std::size_t n) {
  std::size_t half = n / 2;
  return half - half % 8;
}

// Two values of a lane, i and i + 1, in one SSE2 register.
using Pair = double __attribute__((vector_size(16)));

// Each lane's values i and i + 1: value.two(i) where the values can give them
// so (read in place, or worked out two at a time), else value(i) and value(i + 1).
template <std::size_t L, class Value>
std::array<Pair, L> two_values(const Value& value, std::size_t i) {
  if constexpr (requires { value.two(i); }) {
    return value.two(i);
  } else {
    auto a = value(i), b = value(i + 1);
    std::array<Pair, L> out;
    for (std::size_t l = 0; l < L; ++l) out[l] = Pair{a[l], b[l]};
    return out;
  }
}

// numpy's pairwise sums of L sequences at once: lane l sums value(i)[l] for
// i = first .. first + n - 1, each lane grouped exactly as numpy groups one
// array, so several sums over one sequence of pairs share a pass.
template <std::size_t L, class Value>
std::array<double, L> pairwise_lanes(std::size_t first, std::size_t n, const Value& value) {
  std::array<double, L> res{};
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      auto v = value(first + i);
      for (std::size_t l = 0; l < L; ++l) res[l] += v[l];
    }
    return res;
  }
  if (n <= 128) {
    // numpy's eight partial sums r[0] .. r[7] of each lane, held as the four
    // pairs (r[0], r[1]) .. (r[6], r[7]) in registers; a pair adds as its
    // two sums would, one by one.
    Pair r[L][4];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) {
      auto two = two_values<L>(value, first + 2 * j);
#pragma GCC unroll 4
      for (std::size_t l = 0; l < L; ++l) r[l][j] = two[l];
    }
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8) {
#pragma GCC unroll 4
      for (std::size_t j = 0; j < 4; ++j) {
        auto two = two_values<L>(value, first + i + 2 * j);
#pragma GCC unroll 4
        for (std::size_t l = 0; l < L; ++l) r[l][j] += two[l];
      }
    }
    for (std::size_t l = 0; l < L; ++l)
      res[l] = ((r[l][0][0] + r[l][0][1]) + (r[l][1][0] + r[l][1][1])) +
               ((r[l][2][0] + r[l][2][1]) + (r[l][3][0] + r[l][3][1]));
    for (; i < n; ++i) {
      auto v = value(first + i);
      for (std::size_t l = 0; l < L; ++l) res[l] += v[l];
    }
    return res;
  }
  std::size_t half = split_point(n);
  auto left = pairwise_lanes<L>(first, half, value);
  auto right = pairwise_lanes<L>(first + half, n - half, value);
  for (std::size_t l = 0; l < L; ++l) left[l] += right[l];
  return left;
}

// The top of the split tree, down to `depth` levels or to parts of at most
// `smallest` values (more than 128, where numpy's tree goes on splitting).
struct SplitTree {
  std::size_t depth, smallest;

  void parts(std::size_t first, std::size_t n, std::size_t level, std::vector<std::array<std::size_t, 2>>& out) const {
    if (level == depth || n <= smallest) {
      out.push_back({first, n});
      return;
    }
    std::size_t half = split_point(n);
    parts(first, half, level + 1, out);
    parts(first + half, n - half, level + 1, out);
  }

  // Adds the parts' sums back up as numpy's recursion adds them.
  template <std::size_t L>
  std::array<double, L> combine(std::size_t n, std::size_t level, const std::array<double, L>*& next) const {
    if (level == depth || n <= smallest) return *next++;
    std::size_t half = split_point(n);
    auto left = combine<L>(half, level + 1, next);
    auto right = combine<L>(n - half, level + 1, next);
    for (std::size_t l = 0; l < L; ++l) left[l] += right[l];
    return left;
  }
};

// numpy's pairwise sums of L lanes over n values that arrive one at a time
// (n known first), without keeping them: each part of the split tree is
// summed as it fills and the parts are added up in numpy's grouping. Several
// streams may each take a consecutive range of the values, on their own
// threads; combine() then joins the parts that straddle two ranges.
template <std::size_t L>
class PairwiseStream {
 public:
  using Sums = std::array<double, L>;

  // All n values.
  explicit PairwiseStream(std::size_t n) : PairwiseStream(n, 0, n) {}

  // The values start .. end - 1 of n in all.
  PairwiseStream(std::size_t n, std::size_t start, std::size_t end) : n_(n), end_(end) {
    std::vector<std::array<std::size_t, 2>> parts;
    tree().parts(0, n, 0, parts);
    lengths_.reserve(parts.size());
    for (const auto& part : parts) lengths_.push_back(part[1]);
    while (part_ + 1 < lengths_.size() && part_at_ + lengths_[part_] <= start) part_at_ += lengths_[part_++];
    skipped_ = start - part_at_;
    buffer_.reserve(kPart);
  }

  // The next `count` values, value(0) .. value(count - 1), in order. A part
  // that lies whole in one call is summed in place; one split between calls
  // of this stream alone is summed a leaf of numpy's tree at a time, only a
  // leaf split between calls copied; one shared with another stream's range
  // is kept value by value for combine().
  template <class Value>
  void push(std::size_t count, const Value& value) {
    for (std::size_t i = 0; i < count;) {
      std::size_t part = lengths_[part_];
      if (!leaves_.empty()) {
        i += push_leaf(i, count - i, value);
        continue;
      }
      std::size_t take = std::min(part - skipped_ - buffer_.size(), count - i);
      if (skipped_ == 0 && buffer_.empty() && take == part) {
        done_.push_back({part_, pairwise_lanes<L>(i, take, value)});
        next_part();
        i += take;
        continue;
      }
      if (skipped_ == 0 && buffer_.empty() && part_at_ + part <= end_) {
        std::vector<std::array<std::size_t, 2>> leaves;
        leaf_tree().parts(0, part, 0, leaves);
        for (const auto& leaf : leaves) leaves_.push_back(leaf[1]);
        continue;
      }
      for (std::size_t j = 0; j < take; ++j) buffer_.push_back(value(i + j));
      i += take;
      if (skipped_ + buffer_.size() < part) continue;
      if (skipped_ == 0) {
        done_.push_back({part_, sum_of(buffer_)});
      } else {
        head_part_ = part_;
        head_ = std::move(buffer_);
        buffer_ = {};
        buffer_.reserve(kPart);
      }
      buffer_.clear();
      skipped_ = 0;
      next_part();
    }
  }

  Sums sum() const { return combine({this}); }

  // The sum of n values taken by streams of consecutive ranges, in order.
  static Sums combine(const std::vector<const PairwiseStream*>& streams) {
    if (streams.empty() || streams.front()->n_ == 0) return {};
    const auto& lengths = streams.front()->lengths_;
    std::vector<Sums> sums(lengths.size());
    std::vector<Sums> straddling;
    auto add = [&](std::size_t part, const std::vector<Sums>& values) {
      straddling.insert(straddling.end(), values.begin(), values.end());
      if (straddling.size() < lengths[part]) return;
      sums[part] = sum_of(straddling);
      straddling.clear();
    };
    for (const PairwiseStream* stream : streams) {
      if (!stream->head_.empty()) add(stream->head_part_, stream->head_);
      for (const auto& [part, sum] : stream->done_) sums[part] = sum;
      if (!stream->buffer_.empty()) add(stream->part_, stream->buffer_);
    }
    const Sums* next = sums.data();
    return tree().combine<L>(streams.front()->n_, 0, next);
  }

 private:
  // Parts small enough for a core's cache; numpy's tree below them is
  // pairwise_lanes' own.
  static constexpr std::size_t kPart = 4096;
  static SplitTree tree() { return {SIZE_MAX, kPart}; }
  // The leaves of numpy's tree within a part: pairwise_lanes sums at most
  // 128 values without splitting them.
  static SplitTree leaf_tree() { return {SIZE_MAX, 128}; }
  static Sums sum_of(const std::vector<Sums>& values) {
    const Sums* held = values.data();
    return pairwise_lanes<L>(0, values.size(), [held](std::size_t j) { return held[j]; });
  }

  void next_part() { part_at_ += lengths_[part_++]; }

  // Up to `count` values from value(i) on into the part's current leaf, the
  // part summed once its last leaf is; answers the values taken.
  template <class Value>
  std::size_t push_leaf(std::size_t i, std::size_t count, const Value& value) {
    std::size_t leaf = leaves_[leaf_sums_.size()];
    std::size_t take = std::min(leaf - buffer_.size(), count);
    if (buffer_.empty() && take == leaf) {
      leaf_sums_.push_back(pairwise_lanes<L>(i, take, value));
    } else {
      for (std::size_t j = 0; j < take; ++j) buffer_.push_back(value(i + j));
      if (buffer_.size() < leaf) return take;
      leaf_sums_.push_back(sum_of(buffer_));
      buffer_.clear();
    }
    if (leaf_sums_.size() == leaves_.size()) {
      const Sums* next = leaf_sums_.data();
      done_.push_back({part_, leaf_tree().combine<L>(lengths_[part_], 0, next)});
      leaves_.clear();
      leaf_sums_.clear();
      next_part();
    }
    return take;
  }

  std::size_t n_, end_;
  std::vector<std::size_t> lengths_;
  std::size_t part_ = 0;     // the part the next value belongs to
  std::size_t part_at_ = 0;  // the index of its first value
  std::size_t skipped_ = 0;  // its values before this stream's range
  std::vector<Sums> buffer_;         // its values seen so far (or its current leaf's)
  std::vector<std::size_t> leaves_;  // the leaves of a part summed leaf by leaf (none: not so)
  std::vector<Sums> leaf_sums_;      // of its leaves filled so far
  std::vector<std::pair<std::size_t, Sums>> done_;
  std::size_t head_part_ = 0;
  std::vector<Sums> head_;  // the first part's values when it began before the range
};

double pairwise_sum(std::span<const double> values);
// The mean of the values that are not NaN; NaN when none is left.
double nanmean(std::span<const double> values);
// The standard deviation of the values that are not NaN, dividing by
// count - ddof; NaN when the count is not above ddof.
double nanstd(std::span<const double> values, std::size_t ddof);

}  // namespace qv::npsum
