// lab_status: which engine answers, whether the app is open, the agent run
// slots, the project, and the next step.
#pragma once

#include <expected>

#include "qv-json/value.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/mcp/call.h"
#include "quorvel-mcp/mcp/tool_error.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> status(Lab& lab, const Call& call);

}  // namespace qv::mcp::tools
