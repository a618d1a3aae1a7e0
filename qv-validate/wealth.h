// The compounded wealth path of a returns series, as the Monte Carlo luck
// check, the sensitivity grid and the report all read it.
#pragma once

#include <span>

namespace qv::wealth {

// Largest fall from a running peak of the wealth (starting at 1), as a
// fraction of the peak; NaN from the first NaN fall on.
double max_drawdown(std::span<const double> r);
// The product of (1 + r) in order, as an annual rate over `years`: -1 when
// the wealth fell to 0 or below.
double growth_rate(std::span<const double> r, double years);

}  // namespace qv::wealth
