// The standard normal distribution as the statistics need it: the
// distribution function through erfc, the quantile from Boost.Math with the
// ends mapped to the infinities and anything outside [0, 1] to NaN.
#pragma once

namespace qv::normal {

double cdf(double z);
double quantile(double p);

}  // namespace qv::normal
