// The discovery rerun: the weights of the strategy's run on the visible data
// backtested again on the discovery part, which must repeat the recorded
// run's returns, take positions and move; and the plan of the shot's stepped
// run on the tail.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "qv-py/run/weights/read_weights.h"
#include "quorvel-engine/backtest/held_plan.h"
#include "quorvel-engine/backtest/tail_rows.h"
#include "quorvel-engine/confirm/ready.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

struct Discovered {
  std::vector<step_runner::Row> filled;  // one row per visible bar
  step_runner::Plan plan;
};

Result<Discovered> rerun_discovery(const Ready& ready, const weights::Weights& weights, std::chrono::nanoseconds took);

// -32072 discovery_mismatch "this run did not repeat the same way on the same data".
RpcError discovery_mismatch();
// -32072 discovery_flat "this run takes no positions, or its returns do not move".
RpcError discovery_flat();

// Whether the shot can step through the tail: the run holds positions, its
// median holding period is at least twice a step of 2 or more bars, and the
// plan gives a reply delay; else discovery_flat or block_too_coarse.
std::optional<RpcError> step_refusal(std::uint64_t step, std::span<const std::uint64_t> holding_periods,
                                     bool reply_delay);

// The same returns: equal counts, and each pair both NaN or within
// 1e-9 x (|recorded| + 1).
bool same_returns(std::span<const double> rerun, std::span<const double> recorded);
// Whether returns move: two or more, all finite, not all equal, and a
// sample deviation above 1e-12 of the mean's size.
bool returns_move(std::span<const double> returns);

}  // namespace qv::confirm
