/*
 * Wraps Boost.Math's Student t quantile in a range check and an error policy that returns a value
 * where the library would by default throw.
 */
#include "qv-validate/student_t.h"

#include <boost/math/distributions/students_t.hpp>

#include <cmath>
#include <limits>

namespace qv::student_t {
namespace {

using Quiet = boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

}  // namespace

double quantile(double p, double df) {
  // The comparisons are negated so that a NaN p also lands here, since comparing with NaN is
  // false.
  if (!(p > 0 && p < 1) || !(df > 0) || std::isnan(df)) return std::numeric_limits<double>::quiet_NaN();
  return boost::math::quantile(boost::math::students_t_distribution<double, Quiet>(df), p);
}

}  // namespace qv::student_t
