// The touch index of one slice test: whether a ledger's trials touched the
// data of the slice's family, first by lining the ledger's stored values up
// in time with the family's visible parts, then, when that is inconclusive,
// by a value join of the stored values against all visible parts, searched
// at most once per ledger (the caller keeps the memo). One thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qv-journal/ledger/row_match_index.h"
#include "qv-journal/ledger/value_groups.h"
#include "qv-journal/ledger/value_joins.h"

namespace qv::value {

// A value join found for a ledger: the joined visible part and the match's
// pair with the smallest ledger row.
struct Hit {
  std::size_t visible = 0;
  std::uint32_t visible_row = 0;
  std::uint32_t ledger_row = 0;
};

struct NoHit {};
// One ledger's remembered value search; empty until first needed.
using Memo = std::optional<std::variant<NoHit, Hit, row_match::Bound>>;

struct LineResult {
  bool over = false;
  bool touches = false;
  row_match::Bound bound;  // with over
};

class TouchIndex {
 public:
  explicit TouchIndex(std::vector<data_identity::Visible> visibles, Limits limits = {})
      : visibles_(std::move(visibles)), limits_(limits) {}

  std::expected<LineResult, JournalError> line(bool want_values, std::int64_t start,
                                               const std::optional<std::vector<double>>& stored,
                                               std::optional<std::pair<std::int64_t, std::int64_t>> span, Memo& memo);

  struct Keyed {
    row_match::Index index;
    std::vector<std::size_t> positions;  // the visible part of each track
  };
  // The keyed index of the visible parts' returns, built on first use.
  const std::expected<Keyed, row_match::Bound>& built();

 private:
  bool span_touches(const std::optional<std::pair<std::int64_t, std::int64_t>>& span) const;
  std::variant<NoHit, Hit, row_match::Bound> search(std::span<const double> stored);

  std::vector<data_identity::Visible> visibles_;
  Limits limits_;
  std::optional<std::expected<Keyed, row_match::Bound>> keyed_;
};

}  // namespace qv::value
