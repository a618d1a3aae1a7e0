// The quantile of Student's t distribution, from Boost.Math, answering NaN
// where it is undefined instead of raising.
#pragma once

namespace qv::student_t {

// NaN unless 0 < p < 1 and df is a positive number.
double quantile(double p, double df);

}  // namespace qv::student_t
