/*
 * Screens a panel of weights for look-ahead. lookahead_check sizes the sweep with horizon_count,
 * gets a forward and a shifted IC per horizon from pooled_ics, flags each horizon, folds them
 * through keep_best and has report_of word the winner. corr_from is the last step inside
 * pooled_ics. HorizonReturns::of runs beforehand, when several screens are to share one table of
 * returns.
 */
#include "qv-engine/lookahead.h"

#include <algorithm>

#include "qv-json/pyfmt.h"

#include <fmt/format.h>

namespace qv::lookahead {

double corr_from(std::size_t n, const std::array<double, 3>& moments) {
  // Pools of 0 or 1 pairs leave here too, so the divisions by count and count - 1 below are
  // defined.
  if (n < 10) return NAN;
  double count = static_cast<double>(n);
  double sxx = moments[0], syy = moments[1], sxy = moments[2];
  // The population deviations (numpy's std) decide whether a side is constant.
  if (std::sqrt(sxx / count) == 0 || std::sqrt(syy / count) == 0) return NAN;
  double cov = sxy / (count - 1);
  double sx = std::sqrt(sxx / (count - 1));
  double sy = std::sqrt(syy / (count - 1));
  // Rounding can push a perfect correlation just past 1.
  return std::clamp(cov / (sx * sy), -1.0, 1.0);
}

std::size_t horizon_count(std::int64_t lag, std::optional<std::int64_t> horizons) {
  // Lag 1 gives 5 horizons and lag 4 gives 8; a negative request gives 0, which ends as "not
  // enough data".
  std::int64_t count = horizons && *horizons != 0 ? std::max<std::int64_t>(*horizons, 0) : std::max<std::int64_t>(2 * lag, 5);
  return static_cast<std::size_t>(count);
}

std::shared_ptr<const HorizonReturns> HorizonReturns::of(const BarRows& close, std::size_t last) {
  std::size_t bars = close.bars(), symbols = close.symbols();
  // Dividing instead of multiplying keeps the test itself from overflowing: 9 symbols and 7
  // horizons allow 8388608 / 9 / 7 = 133152 bars.
  if (last == 0 || symbols == 0 || bars > kCells / symbols / last) return nullptr;
  auto out = std::make_shared<HorizonReturns>();
  out->last = last;
  out->bars = bars;
  out->symbols = symbols;
  out->values.resize(last * bars * symbols);
  std::size_t block = bar_blocks::block_bars(symbols);
  std::vector<double> buffer;
  for (std::size_t b0 = 0; b0 < bars; b0 += block) {
    std::size_t n = std::min(block, bars - b0), ahead = std::min(last, bars - b0 - n);
    const double* cs = close.rows(b0, n + ahead, buffer);
    for (std::size_t k = 1; k <= last; ++k) {
      // The subtraction is unsigned, hence the guard. With 1100 bars, b0 = 1024, n = 76 and k = 5,
      // 71 bars have a close 5 ahead; the other 5 keep the 0 from resize, so readers must stop at
      // t + k < bars.
      std::size_t cells = std::min(n, bars - b0 > k ? bars - b0 - k : 0) * symbols;
      forward_returns(cs, k * symbols, cells, out->values.data() + ((k - 1) * bars + b0) * symbols);
    }
  }
  return out;
}

LookaheadReport lookahead_check(const BarRows& signal, const BarRows& close, std::int64_t lag,
                                std::optional<std::int64_t> horizons, double threshold, const HorizonReturns* shared) {
  std::size_t count = horizon_count(lag, horizons);
  // A range of bars holds only its block buffers and stream parts, so the
  // ranges are as many as the workers at any panel size; a small panel
  // stays on one thread.
  std::size_t ranges =
      std::clamp<std::size_t>(close.bars() * close.symbols() / kBarsPerRange, 1, sys::parallel_workers());
  auto ics = pooled_ics(signal, close, count, ranges, shared);
  std::vector<std::optional<LookaheadReport>> outcomes(count);
  for (std::size_t k = 1; k <= count; ++k) {
    auto [forward_ic, shifted_ic] = ics[k - 1];
    if (!std::isfinite(forward_ic)) continue;
    // A shifted IC that is not finite counts as vanished. At threshold 0.25 a forward IC of 0.4 is
    // flagged with a shifted IC of 0.19, but not with 0.2.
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
  // The strict > keeps the earlier horizon on a tie, so callers must pass horizons in rising
  // order.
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
