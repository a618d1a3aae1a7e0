#include "qv-replies/not_proven.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qv::replies {

std::string deflated_short_of_robust(double dsr_f) {
  if (!std::isfinite(dsr_f)) return "its deflated Sharpe is short of the 95% Robust needs";
  // A value just under the bar rounds up to it: the figure stays below 95%
  // so as not to read "95%, short of the 95%". + 0.0 writes a rounded -0 as 0.
  const double percent = std::min(std::nearbyint(100 * dsr_f), 94.0) + 0.0;
  return fmt::format("its deflated Sharpe is {:.0f}%, short of the 95% Robust needs", percent);
}

}  // namespace qv::replies
