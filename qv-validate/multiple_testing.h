// White's reality check and the Romano-Wolf step-down test over a matrix of
// excess returns (one column per strategy, one row per period), resampling
// whole rows with the stationary bootstrap and re-centring every bootstrap
// mean on the observed one.
#pragma once

#include <vector>

#include "qv-validate/bootstrap.h"
#include "qv-validate/error.h"
#include "qv-validate/metrics.h"

namespace qv::multiple_testing {

struct BootMoments {
  std::vector<std::vector<double>> means;  // per draw, one per column
  std::vector<std::vector<double>> sds;    // guarded standard deviations
};

// Columns of T >= 3 finite values.
ValidateResult<metrics::Rows> excess(const metrics::Rows& rows);
BootMoments boot_means_sds(const metrics::Rows& columns, bootstrap::BootRows rows);
// One p-value in (0, 1] that the best column has no edge.
ValidateResult<double> whites_reality_check_rows(const metrics::Rows& rows, bootstrap::BootRows boot);
// One adjusted p-value per column, in column order.
ValidateResult<std::vector<double>> romano_wolf_rows(const metrics::Rows& rows, bootstrap::BootRows boot);

}  // namespace qv::multiple_testing
