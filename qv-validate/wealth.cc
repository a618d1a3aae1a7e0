/*
 * Compounds returns into a wealth factor that starts at 1, then reads its deepest fall or its
 * yearly rate.
 */
#include "qv-validate/wealth.h"

#include <cmath>

namespace qv::wealth {

double max_drawdown(std::span<const double> r) {
  double w = 1, peak = 1, worst = 0;
  for (double v : r) {
    w *= 1 + v;
    if (w > peak) peak = w;
    const double d = 1 - w / peak;
    worst = (std::isnan(d) || std::isnan(worst)) ? NAN : (d > worst ? d : worst);
  }
  return worst;
}

double growth_rate(std::span<const double> r, double years) {
  double g = 1;
  for (double v : r) g *= 1 + v;
  if (g <= 0) return -1;
  // Growth to 1.21 over 2 years gives 1.21^(1/2) - 1 = 0.1.
  return std::pow(g, 1 / years) - 1;
}

}  // namespace qv::wealth
