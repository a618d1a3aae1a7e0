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

LookaheadReport lookahead_check(const BarRows& signal, const BarRows& close, std::int64_t lag,
                                std::optional<std::int64_t> horizons, double threshold) {
  std::int64_t count = horizons && *horizons != 0 ? std::max<std::int64_t>(*horizons, 0) : std::max<std::int64_t>(2 * lag, 5);
  auto horizon_count = static_cast<std::size_t>(count);
  // A range of bars holds only its block buffers and stream parts, so the
  // ranges are as many as the workers at any panel size; a small panel
  // stays on one thread.
  std::size_t ranges =
      std::clamp<std::size_t>(close.bars() * close.symbols() / kBarsPerRange, 1, sys::parallel_workers());
  auto ics = pooled_ics(signal, close, horizon_count, ranges);
  std::vector<std::optional<LookaheadReport>> outcomes(horizon_count);
  for (std::size_t k = 1; k <= horizon_count; ++k) {
    auto [forward_ic, shifted_ic] = ics[k - 1];
    if (!std::isfinite(forward_ic)) continue;
    bool flagged = std::fabs(forward_ic) >= threshold &&
                   (!std::isfinite(shifted_ic) || std::fabs(shifted_ic) < 0.5 * std::fabs(forward_ic));
    outcomes[k - 1] = LookaheadReport{"", forward_ic, shifted_ic, static_cast<std::int64_t>(k), flagged};
  }
  // The choice depends on the order of the horizons, so it is made after them.
  std::optional<LookaheadReport> best;
  for (const auto& outcome : outcomes)
    if (outcome) keep_best(best, *outcome);
  return report_of(std::move(best));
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
