// A dataset prepared once for many joins against slice families: its value
// groups and its time span. A family joins when one of its members overlaps
// the dataset by a tenth of the shorter span and some member's visible part
// is the same data as one of the dataset's series. The value groups (about
// twice the rows' values) are made at the first join a member overlaps, so
// a dataset compared only with families of other times never holds them;
// the probe borrows the rows until then, which must outlive it. The ranks
// the same-data screen needs are made at that join too and, unless the
// dataset is large, kept for the later ones; a join ranks and screens its
// members against the series on every core and compares what is left on up
// to sys::parallel_workers() threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv-journal/ledger/value_groups.h"

namespace qv::data_identity {

// One member of a slice family, borrowed.
struct Member {
  std::span<const std::int64_t> bar_times;
  std::span<const double> returns;
};

class FamilyProbe {
 public:
  static std::expected<FamilyProbe, JournalError> create(const value::Rows& rows);
  FamilyProbe();
  FamilyProbe(FamilyProbe&&) noexcept;
  FamilyProbe& operator=(FamilyProbe&&) noexcept;
  ~FamilyProbe();

  // The deciding correlation when the family holds the same data; never fails.
  std::optional<double> join(std::span<const Member> members) const;

  // The smallest and the largest time stamp of all rows; none without rows.
  const std::optional<std::pair<std::int64_t, std::int64_t>>& span() const { return span_; }

 private:
  struct Screen;
  struct Lazy {
    std::once_flag grouped;
    std::vector<Series> series;
    std::once_flag once;
    std::unique_ptr<const Screen> screen;
  };
  const std::vector<Series>& series() const;
  const Screen& screen() const;

  value::Rows rows_;  // checked; borrowed until the series are made
  std::optional<std::pair<std::int64_t, std::int64_t>> span_;
  std::unique_ptr<Lazy> lazy_;
};

}  // namespace qv::data_identity
