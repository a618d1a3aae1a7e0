// lab_scan: Sentinel's review of one strategy file and the project code
// review a run of it would face, with the lines to fix before a run.
#pragma once

#include <expected>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> scan(const ScanArgs& args, Lab& lab, const Call& call);

}  // namespace qv::mcp::tools
