// lab_validate: one recorded run graded by the engine's validate.report,
// shown as the report view with its result card and next step. The same
// grading serves lab_backtest's best run, and every graded report view is
// kept for the session's report resources.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/views/report_view.h"
#include "quorvel-mcp/views/run_ref.h"

namespace qv::mcp::tools {

inline constexpr std::size_t kKeptReports = 100;

std::expected<json::Value, ToolError> validate(const RunArgs& args, Lab& lab, const Call& call);

// file: the run's strategy file, possibly empty.
std::expected<ReportView, ToolError> validate_run(Lab& lab, const std::string& root, const RunRef& run,
                                                  std::string_view file, const Call& call);

// Keeps the view under the run id; at 100 kept runs one other is let go.
void keep_report(KeptReports& kept, const std::string& run_id, json::Value view);

}  // namespace qv::mcp::tools
