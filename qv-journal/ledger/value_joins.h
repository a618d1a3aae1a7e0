// Value joins: whether each slice family holds the values of a target
// dataset in order, although files, rows, symbols or time stamps differ.
// The target becomes one probe per stride; a family is searched slice by
// slice against the keyed probe, or, when the probe is the larger side, as
// a whole against the scanned probe. Work items run on worker threads and
// their results merge in item order, so the answer never depends on the
// thread count; every step counts against two limits, and passing one ends
// the call with a row_match::Bound instead of an answer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "qv-journal/ledger/row_match_track.h"
#include "qv-journal/ledger/value_groups.h"
#include "qv-journal/store/journal_error.h"

namespace qv::value {

inline constexpr std::uint64_t kEntryLimit = 50'000'000;
inline constexpr std::uint64_t kWorkLimit = 1'430'000'000;

// The stride of each slice of each family; a missing entry or one below 2 is 1.
struct Strides {
  std::span<const std::vector<std::size_t>> table;
  bool enabled = true;
};

struct Join {
  bool joined = false;
  double rho = 0;  // of the match that joined
  bool operator==(const Join&) const = default;
};

using JoinFailure = std::variant<row_match::Bound, JournalError>;

// The two limits of every budget of a call, and the work cap of one family.
struct Limits {
  std::uint64_t entries = kEntryLimit;
  std::uint64_t work = kWorkLimit;
};

std::expected<std::vector<Join>, JoinFailure> value_joins_on(const Rows& target, std::int64_t lo, std::int64_t hi,
                                                             std::span<const std::vector<data_identity::FamilySlice>> families,
                                                             const Strides& strides, std::size_t workers,
                                                             Limits limits = {});

}  // namespace qv::value
