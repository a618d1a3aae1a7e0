// lab_show: points the user at one of the lab's views. It sends nothing to
// the engine or the app, so it always answers as a headless session does:
// the view was not shown, and where the work waits.
#pragma once

#include <expected>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> show(const ShowArgs& args, Lab& lab);

}  // namespace qv::mcp::tools
