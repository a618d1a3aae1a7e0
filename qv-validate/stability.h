// The "Parameter stability" lab check: each stored parameter set of the
// strategy is placed on a grid (one axis per varying numeric parameter, its
// distinct values ascending); the distinct grid points within one step of
// the run on every axis, equal to it on everything else, are its
// neighbours, and the check counts those reaching 80% of its Sharpe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qv-json/value.h"
#include "qv-validate/metrics.h"
#include "qv-validate/report.h"

namespace qv::stability {

// The check's row, or the sentence saying why it could not run.
using Answer = std::expected<report::Check, std::string>;

Answer parameter_stability(const metrics::Rows& rows, std::uint64_t t, std::span<const json::Object> param_sets,
                           std::uint64_t run_column, double periods_per_year);

// a times column c's per-period Sharpe; nothing when a value or the product
// is not finite.
std::optional<double> score(const metrics::Rows& rows, std::uint64_t t, std::size_t column, double a);
bool same_column(const metrics::Rows& rows, std::uint64_t t, std::size_t a, std::size_t b);
std::unexpected<std::string> not_run(std::string reason);

}  // namespace qv::stability
