// Every check row a validation report can hold, one row each, for both sides
// of the seam: its identifier, the display name the report, the journal and
// the tool server show, the lesson page that explains it, whether it may fail
// to run without counting as failed, whether it judges the whole search, and
// where the lab's gates place it. Code names a row by its identifier, never
// by its text, so a rename is one edit here and a row taken away is a compile
// error where it was used. Look-ahead rows ("Look-ahead (...)") are made from
// their check's word and are not rows here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::replies {

// In the order of the table below.
enum class CheckId : std::uint8_t {
  probabilistic_sharpe,
  track_record_length,
  monte_carlo_luck,
  deflated_sharpe,
  overfitting_pbo,
  data_snooping_white,
  cohort_windows,
  returns_files,
  journal_integrity,
  walk_forward,
  purged_cv,
  parameter_stability,
  beats_benchmark,
  sandbox_tripwire,
};

// How the lab's gates place a row: always (a missing row gets a "Not
// verified" gate), only when it ran or said why it did not, or not at all.
enum class Placed : std::uint8_t { no, always, when_known };

struct CheckRow {
  CheckId id;
  std::string_view name;
  std::string_view lesson;  // the page path on the lesson site; empty for none
  bool may_not_run;         // may fail to run without counting as failed
  bool judges_search;       // judges every parameter set of the search
  Placed placed;
  std::uint8_t slot;  // its place among the gates, from 1; 0 when not placed
};

// The lesson resource lists the rows in this order, and the hints name the
// checks that may not run in it.
inline constexpr CheckRow kCheckRows[] = {
    {CheckId::probabilistic_sharpe, "Probabilistic Sharpe", "glossary/deflated-sharpe-ratio", false, false,
     Placed::always, 1},
    {CheckId::track_record_length, "Track record length", "glossary/deflated-sharpe-ratio", false, false,
     Placed::always, 2},
    {CheckId::monte_carlo_luck, "Monte Carlo luck check", "reference/bootstrap-under-dependence", false, false,
     Placed::always, 3},
    {CheckId::deflated_sharpe, "Deflated Sharpe", "glossary/deflated-sharpe-ratio", false, false, Placed::always, 4},
    {CheckId::overfitting_pbo, "Overfitting (PBO)", "reference/backtest-overfitting", false, true, Placed::always, 5},
    {CheckId::data_snooping_white, "Data-snooping (White)", "reference/multiple-testing-in-strategy-research", false,
     false, Placed::always, 7},
    {CheckId::cohort_windows, "Cohort windows", "reference/backtest-overfitting", false, false, Placed::no, 0},
    {CheckId::returns_files, "Returns files", "", false, false, Placed::no, 0},
    {CheckId::journal_integrity, "Journal integrity", "", false, false, Placed::no, 0},
    {CheckId::walk_forward, "Walk-forward", "glossary/walk-forward-analysis", true, true, Placed::when_known, 9},
    {CheckId::purged_cv, "Purged CV (CPCV)", "glossary/purged-cross-validation", true, true, Placed::when_known, 10},
    {CheckId::parameter_stability, "Parameter stability", "reference/backtest-overfitting", true, false, Placed::always,
     8},
    {CheckId::beats_benchmark, "Beats benchmark", "reference/multiple-testing-in-strategy-research", true, false,
     Placed::always, 6},
    {CheckId::sandbox_tripwire, "Sandbox tripwire", "", false, false, Placed::no, 0},
};

constexpr const CheckRow& check_row(CheckId id) { return kCheckRows[static_cast<std::size_t>(id)]; }

constexpr std::string_view check_name(CheckId id) { return check_row(id).name; }

// The row of a display name (byte-equal), or none.
constexpr const CheckRow* check_row(std::string_view name) {
  for (const CheckRow& row : kCheckRows)
    if (row.name == name) return &row;
  return nullptr;
}

namespace check_rows_detail {

constexpr std::size_t count_placed() {
  std::size_t n = 0;
  for (const CheckRow& row : kCheckRows) n += row.placed != Placed::no;
  return n;
}

constexpr std::size_t count_may_not_run() {
  std::size_t n = 0;
  for (const CheckRow& row : kCheckRows) n += row.may_not_run;
  return n;
}

constexpr bool rows_are_sound() {
  for (std::size_t i = 0; i < std::size(kCheckRows); ++i) {
    const CheckRow& row = kCheckRows[i];
    if (static_cast<std::size_t>(row.id) != i || check_row(row.name) != &row) return false;
    if ((row.placed == Placed::no) != (row.slot == 0) || row.slot > count_placed()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (row.slot != 0 && kCheckRows[j].slot == row.slot) return false;
  }
  return true;
}

}  // namespace check_rows_detail

// Each row at its identifier, each name and each gate slot once.
static_assert(check_rows_detail::rows_are_sound());

inline constexpr std::size_t kPlacedCount = check_rows_detail::count_placed();

// The placed rows in the gates' order.
inline constexpr std::array<const CheckRow*, kPlacedCount> kPlacedRows = [] {
  std::array<const CheckRow*, kPlacedCount> out{};
  for (const CheckRow& row : kCheckRows)
    if (row.slot != 0) out[row.slot - 1] = &row;
  return out;
}();

// The rows that may fail to run, in table order.
inline constexpr std::array<const CheckRow*, check_rows_detail::count_may_not_run()> kMayNotRunRows = [] {
  std::array<const CheckRow*, check_rows_detail::count_may_not_run()> out{};
  std::size_t n = 0;
  for (const CheckRow& row : kCheckRows)
    if (row.may_not_run) out[n++] = &row;
  return out;
}();

}  // namespace qv::replies
