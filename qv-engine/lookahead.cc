#include "qv-engine/lookahead.h"

#include <algorithm>

#include "qv-json/pyfmt.h"

#include <fmt/format.h>

namespace qv::lookahead {

double corr_from(std::size_t n, const std::array<double, 3>& moments) {
  if (n < 10) return NAN;
  double count = static_cast<double>(n);
  double sxx = moments[0], syy = moments[1], sxy = moments[2];
  // The population deviations (numpy's std) decide whether a side is constant.
  if (std::sqrt(sxx / count) == 0 || std::sqrt(syy / count) == 0) return NAN;
  double cov = sxy / (count - 1);
  double sx = std::sqrt(sxx / (count - 1));
  double sy = std::sqrt(syy / (count - 1));
  return std::clamp(cov / (sx * sy), -1.0, 1.0);
}

void keep_best(std::optional<LookaheadReport>& best, const LookaheadReport& here) {
  if (!best || (here.flagged && !best->flagged) ||
      (here.flagged == best->flagged && std::fabs(here.forward_ic) > std::fabs(best->forward_ic)))
    best = here;
}

LookaheadReport report_of(std::optional<LookaheadReport> best) {
  if (!best) return {"Not enough data for the look-ahead check.", NAN, NAN, 0, false};
  if (best->flagged) {
    best->message = fmt::format(
        "Possible look-ahead: signals correlate {} with the next {}-bar return, and only {} once shifted {} bar(s) "
        "back. A real edge is rarely above 0.1. Check that each signal uses only data up to its own bar.",
        pyfmt::fmt_plus(2, best->forward_ic), best->horizon, pyfmt::fmt_plus(2, best->shifted_ic), best->horizon);
  } else {
    best->message = fmt::format(
        "No gross look-ahead pattern found (largest forward IC {} at {} bar(s)). This check catches gross leaks only.",
        pyfmt::fmt_plus(3, best->forward_ic), best->horizon);
  }
  return *std::move(best);
}

}  // namespace qv::lookahead
