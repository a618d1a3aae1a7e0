// The target of the value joins prepared for one stride (a slice sampled L
// times coarser than the target has stride L): the tracks of every symbol
// and column in one unkeyed index, and the gates a match between a probe
// lane and a slice must pass to count as a value join.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "qv-journal/ledger/row_match_align.h"
#include "qv-journal/ledger/row_match_index.h"
#include "qv-journal/ledger/value_groups.h"

namespace qv::value {

struct Probe {
  row_match::Index index;
  std::vector<std::size_t> lane_groups;
  std::vector<std::size_t> lane_rows;  // target rows of the lane inside [lo, hi] (per stride for L > 1)
  std::vector<std::vector<std::int64_t>> group_times;

  static std::expected<Probe, row_match::Bound> create(const Rows& target, std::span<const RowList> groups,
                                                       std::size_t stride, std::int64_t lo, std::int64_t hi,
                                                       std::size_t workers, row_match::Budget& budget);
};

struct Gates {
  const Probe& probe;
  std::span<const std::int64_t> slice_times;
  std::int64_t lo = 0, hi = 0;
  std::int64_t step = 0;
  std::size_t min_pairs = 150;

  bool pass(std::size_t lane, const row_match::Match& match) const;
};

}  // namespace qv::value
