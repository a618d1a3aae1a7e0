// Value groups: a dataset's rows cut into one time-sorted series per symbol
// with the value paths of every usable column, the visible part of a slice
// family member, and the verdict whether a visible part holds the same
// market data as a dataset's series on their common time grid. Pure
// functions; safe to call from several threads on shared inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qv-journal/ledger/reference_series.h"
#include "qv-journal/store/journal_error.h"

namespace qv::value {

// The rows of a dataset, borrowed: one time stamp per row (not necessarily
// sorted), named float columns, and optionally one symbol code per row
// (without codes every row is symbol 0).
struct Rows {
  std::span<const std::int64_t> times;
  std::vector<data_identity::Column> columns;
  std::optional<std::span<const std::uint32_t>> codes;

  std::size_t size() const { return times.size(); }
  // Every column and the codes hold one value per row; the refusal otherwise.
  std::expected<void, JournalError> check() const;
};

// The row numbers of one symbol: a run of consecutive rows, held by its
// ends (a stacked frame whose times ascend, the usual case, costs nothing
// a row), or a list.
class RowList {
 public:
  class Iterator {
   public:
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const RowList* list, std::size_t at) : list_(list), at_(at) {}
    std::size_t operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    const RowList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  RowList() = default;
  explicit RowList(std::vector<std::size_t> rows) : listed_(true), count_(rows.size()), list_(std::move(rows)) {}
  static RowList run(std::size_t first, std::size_t count) {
    RowList r;
    r.first_ = first;
    r.count_ = count;
    return r;
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Whether the rows are consecutive, from the first on.
  bool is_run() const { return !listed_; }
  std::size_t operator[](std::size_t i) const { return listed_ ? list_[i] : first_ + i; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, count_}; }
  friend bool operator==(const RowList& a, const RowList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  bool listed_ = false;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::vector<std::size_t> list_;
};

// The row numbers of each symbol, codes ascending, each sorted by time
// stamp with one row per distinct time stamp (the last in row order wins).
std::vector<RowList> symbol_rows(std::span<const std::int64_t> times,
                                 std::optional<std::span<const std::uint32_t>> codes);

// At least min_finite finite values, not all equal to the first of them.
bool varies(std::span<const double> values, std::size_t min_finite);

// The value series matched for one column: its step moves (log ratios when
// every finite value is above 0, else differences; NaN at the start and
// beside a missing value), then, for a column with values of both signs,
// the values themselves with every missing one NaN.
std::vector<std::vector<double>> readings(std::span<const double> values);

}  // namespace qv::value

namespace qv::data_identity {

// One symbol: its distinct time stamps in order, and two candidate paths
// (level, running sum) per usable column. The times are borrowed from the
// rows where the symbol's rows are a run in time order (a stacked frame's
// are), else held in `own_times`.
struct Series {
  std::span<const std::int64_t> times;
  std::vector<std::vector<double>> candidates;
  std::shared_ptr<const std::vector<std::int64_t>> own_times;
};

// One slice of a slice family, borrowed; rows at or after the held-back
// boundary are not visible.
struct FamilySlice {
  std::optional<std::int64_t> held_back;
  std::span<const std::int64_t> bar_times;
  std::span<const double> returns;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

struct Visible {
  std::vector<std::int64_t> times;
  std::vector<double> running_sum;  // of the finite returns up to each row
  std::vector<double> returns;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// An inclusive span of time stamps.
struct Window {
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
};

enum class Answer : std::uint8_t { same = 0, different = 1, not_comparable = 2 };

struct VerdictIn {
  Answer answer = Answer::not_comparable;
  double correlation = 0;  // meaningful with same only
};

inline constexpr double kSameRho = 0.9;
inline constexpr std::size_t kMinDiffs = 20;

// The series of each symbol; they borrow the rows' times.
std::expected<std::vector<Series>, JournalError> group(const value::Rows& rows);
std::expected<Visible, JournalError> visible(const FamilySlice& slice);
// The visible part of each slice in order; the first error stops.
std::expected<std::vector<Visible>, JournalError> visible_parts(std::span<const FamilySlice> slices);

// The largest absolute rank correlation of the step-k differences of a and
// b, as they are and shifted by one row either way; none under 20 differences.
std::optional<double> compare(std::span<const double> a, std::span<const double> b, std::size_t k);

// The correlation r of one candidate path of series g against a visible
// part in one window (the larger of the step-1 and step-5 comparisons on
// the coarser time grid of the two); none when they do not meet. The steps
// are median_step of each side's time stamps; g has time stamps.
std::optional<double> window_rho(const Visible& part, std::int64_t part_step, const Series& g, std::int64_t g_step,
                                 std::span<const double> candidate, const Window& w);

// Walks the series, their candidates and the windows in order; the first
// correlation of at least 0.9 answers same.
VerdictIn verdict_in(const Visible& part, std::span<const Series> series, std::span<const Window> windows);

// The values of a path at each grid time, as of the last time stamp not
// after it; NaN before the first. The grid is ascending.
std::vector<double> as_of(std::span<const std::int64_t> times, std::span<const double> values,
                          std::span<const std::int64_t> grid);

}  // namespace qv::data_identity
