// Per-period Sharpe ratios of one series and of the columns of a matrix, and
// the finite check every returns input goes through first.
#pragma once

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

// Transposes T rows of N values into N columns, refusing ragged or
// non-finite input under `name`.
ValidateResult<Rows> columns(const Rows& rows, std::string_view name);
ValidateResult<std::vector<double>> sharpe_per_period_cols(const Rows& rows);

}  // namespace qv::metrics
