// Per-period Sharpe ratios of one series and of the columns of a matrix, and
// the finite check every returns input goes through first.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv-validate/error.h"

namespace qv::metrics {

using Rows = std::vector<std::vector<double>>;

// Fails with "<name> must be finite; found k NaN or infinite value(s)".
ValidateResult<void> require_finite(std::span<const double> x, std::string_view name);

// Mean over sample standard deviation; 0 for a flat or numerically flat series.
ValidateResult<double> sharpe_per_period(std::span<const double> r);
// The Sharpe rule without the input checks, for callers that made them.
double sharpe_of_checked(std::span<const double> r);

// The same rule for every column of rectangular, finite rows, over the rows
// at `at` (at least 2), in their order: bit for bit the per-column result,
// but reading the rows as they lie in memory.
std::vector<double> sharpe_of_rows(const Rows& rows, std::span<const std::size_t> at);

// The first finite value, replaced only by a later strictly larger one: ties
// go to the lower index. Nothing when no value is finite.
std::optional<std::size_t> first_best(std::span<const double> scores);

// Transposes T rows of N values into N columns, refusing ragged or
// non-finite input under `name`.
ValidateResult<Rows> columns(const Rows& rows, std::string_view name);
ValidateResult<std::vector<double>> sharpe_per_period_cols(const Rows& rows);

}  // namespace qv::metrics
