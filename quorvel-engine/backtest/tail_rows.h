// Pure routines of held runs and their scoring on a held-back tail: data cut
// at a bar, a weights table read as rows of members or laid onto a bar grid,
// holding periods, members masked out, and simple returns at tail bars. None
// touches a file. Rows, marks and positions out of range read as zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-py/run/weights/read_weights.h"

namespace qv::step_runner {

using Row = std::vector<double>;

// Only the rows strictly before the cut; a symbol without such rows keeps an
// empty frame.
Dataset cut_dataset(const Dataset& dataset, std::int64_t cut_ns);

// One weight per member at the row (zeros with no row); a lone member over a
// one-column table takes that column whatever its name; NaN and infinities
// read as 0.
Row weights_at(const weights::Weights& w, std::span<const std::string> members, std::optional<std::size_t> row);

// The row in force at a time: the last of the latest rows not after it.
std::optional<std::size_t> last_row(const weights::Weights& w, std::int64_t time);
Row last_weights(const weights::Weights& w, std::span<const std::string> members, std::int64_t time);

// One row per bar: the last row whose time is not after the bar's.
std::vector<Row> filled_rows(const weights::Weights& w, std::span<const std::string> members,
                             std::span<const std::int64_t> bars);

// Lengths in bars of the runs of rows with one sign pattern; flat rows end a run.
std::vector<std::uint64_t> holding_periods(std::span<const Row> rows);

// Each row with the entries outside the mask set to 0.
std::vector<Row> s1_rows(std::span<const Row> rows, const std::vector<bool>& mask);

// close / last valid close before it − 1 at each position (0 where either is
// missing or the quotient is not finite).
std::vector<double> own_returns(std::span<const double> closes, std::span<const std::uint64_t> positions);

// The rows that earn each bar: as they are for open fills, one bar later for
// close fills.
std::vector<Row> earned(std::string_view fill, std::span<const Row> rows);

struct TailView {
  std::vector<double> weights;  // per step
  std::vector<double> returns;  // per tail bar
  std::vector<bool> valid;      // per tail bar: a finite, positive close
};

// For one member the dataset holds; `marks` count rows from 1 and must point
// at existing, non-empty rows (else none).
std::optional<TailView> one_tail(const Dataset& dataset, const std::string& member, std::size_t member_count,
                                 std::span<const Row> rows, std::span<const std::uint64_t> marks,
                                 std::span<const std::uint64_t> tail_positions);

}  // namespace qv::step_runner
