/*
 * Backtests the given weights on the discovery part and either refuses or returns the filled
 * visible rows with a step plan. The checks run in a fixed order: a run that differs from its
 * record is a mismatch before it can be called flat. step_refusal stands apart and judges the step
 * and holding periods its caller passes in.
 */
#include "quorvel-engine/confirm/discovery_rerun.h"

#include <algorithm>
#include <cmath>

#include "quorvel-engine/backtest/weights_to_metrics.h"
#include "quorvel-engine/backtest/vault_refusal.h"

namespace qv::confirm {

RpcError discovery_mismatch() {
  return vault::refusal(code::confirm_unscorable, "discovery_mismatch",
                        "this run did not repeat the same way on the same data");
}

RpcError discovery_flat() {
  return vault::refusal(code::confirm_unscorable, "discovery_flat",
                        "this run takes no positions, or its returns do not move");
}

std::optional<RpcError> step_refusal(std::uint64_t step, std::span<const std::uint64_t> holding_periods,
                                     bool reply_delay) {
  if (holding_periods.empty()) return discovery_flat();
  // A median between two whole numbers is rounded down, so 3.5 becomes a hold of 3.
  const auto hold = static_cast<std::uint64_t>(
      std::floor(frame::median(std::vector<double>(holding_periods.begin(), holding_periods.end()))));
  // Halving as a double keeps odd holds exact: at step 4 a hold of 7 gives 3.5 and is refused,
  // while 8 gives 4 and passes. Steps of 0 and 1 skip this test.
  if (step >= 2 && static_cast<double>(hold) / 2 < static_cast<double>(step)) {
    RpcError e = vault::refusal(code::confirm_unscorable, "block_too_coarse",
                                "this strategy changes position faster than Confirm can step");
    e.data.push_back("step_bars", step);
    e.data.push_back("hold_bars", hold);
    return e;
  }
  if (!reply_delay) return discovery_flat();
  return std::nullopt;
}

bool same_returns(std::span<const double> rerun, std::span<const double> recorded) {
  if (rerun.size() != recorded.size()) return false;
  for (std::size_t i = 0; i < rerun.size(); ++i) {
    const double a = rerun[i], b = recorded[i];
    if (std::isnan(a) && std::isnan(b)) continue;
    // The negated comparison makes a NaN on one side only count as a difference. The tolerance
    // scales with the recorded value, so the argument order matters.
    if (!(std::fabs(a - b) <= 1e-9 * (std::fabs(b) + 1))) return false;
  }
  return true;
}

bool returns_move(std::span<const double> r) {
  const std::size_t n = r.size();
  if (n < 2 || !std::all_of(r.begin(), r.end(), [](double x) { return std::isfinite(x); })) return false;
  // Equal values are caught first, because a rounded mean could leave them a tiny non-zero
  // deviation.
  if (std::all_of(r.begin(), r.end(), [&](double x) { return x == r[0]; })) return false;
  double mean = 0;
  for (double x : r) mean += x;
  mean /= static_cast<double>(n);
  double squares = 0;
  for (double x : r) squares += (x - mean) * (x - mean);
  const double variance = squares / static_cast<double>(n - 1);
  if (!(variance >= 0)) return false;
  const double s = std::sqrt(variance);
  return std::isfinite(s) && s > std::fabs(mean) * 1e-12;
}

Result<Discovered> rerun_discovery(const Ready& ready, const weights::Weights& weights, std::chrono::nanoseconds took) {
  const Dataset discovery = step_runner::cut_dataset(ready.dataset, ready.tail_start_ns);
  auto ran = backtest::run_weights(weights, discovery, ready.run_costs);
  // A backtest that fails is answered as a mismatch too, and its own error is dropped.
  if (!ran) return std::unexpected(discovery_mismatch());
  const std::vector<double>& recorded = ready.discovery_returns.values;
  if (!same_returns(ran->returns.values, recorded)) return std::unexpected(discovery_mismatch());

  const std::size_t n = std::min(ready.visible_bars, ready.bar_times.size());
  Discovered out;
  out.filled = step_runner::filled_rows(weights, ready.visible_symbols, std::span(ready.bar_times.data(), n));
  const bool positioned = std::any_of(out.filled.begin(), out.filled.end(), [](const step_runner::Row& row) {
    double gross = 0;
    // Absolute weights keep a balanced row from cancelling: +0.5 and -0.5 count as 1, not 0.
    for (double w : row) gross += std::fabs(w);
    return std::isfinite(gross) && gross != 0;
  });
  if (!positioned || !returns_move(recorded) || step_runner::holding_periods(out.filled).empty())
    return std::unexpected(discovery_flat());

  // The counts are unsigned, so a tail as long as the data or longer must give 0 instead of
  // wrapping round.
  const std::uint64_t visible = ready.size_bars > ready.tail_bars ? ready.size_bars - ready.tail_bars : 0;
  out.plan = step_runner::plan_grown(std::chrono::duration<double>(took).count(), visible, ready.tail_bars,
                                     step_runner::Growth{1.0, ready.visible_symbols.size(), ready.size_bars});
  return out;
}

}  // namespace qv::confirm
