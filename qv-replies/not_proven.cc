#include "qv-replies/not_proven.h"

#include <fmt/format.h>

#include <cmath>

namespace qv::replies {

std::string deflated_short_of_robust(double dsr_f) {
  if (!std::isfinite(dsr_f)) return "its deflated Sharpe is short of the 95% Robust needs";
  // + 0.0 writes a rounded -0 as 0.
  return fmt::format("its deflated Sharpe is {:.0f}%, short of the 95% Robust needs", std::nearbyint(100 * dsr_f) + 0.0);
}

}  // namespace qv::replies
