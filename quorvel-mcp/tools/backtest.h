// lab_backtest: a strategy file run on a data file through every gate the
// lab puts before a run (Sentinel's scan, the project code review, the data
// check), then the engine's backtest.run, which runs, records and counts
// each parameter set as one trial. With validate the best run is validated
// in the same call.
#pragma once

#include <expected>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

inline constexpr std::uint64_t kMaxAgentCells = 50'000'000;

std::expected<json::Value, ToolError> backtest(const BacktestArgs& args, Lab& lab, const Call& call);

}  // namespace qv::mcp::tools
