// lab_export: a recorded run's strategy written by the engine as source
// code for another platform, with Quorvel's verdict in its header.
#pragma once

#include <expected>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> export_run(const ExportArgs& args, Lab& lab, const Call& call);

// The engine's path of the written file as the agent reads it: relative to
// the root when it lies below it, else whole.
json::Value export_path(std::string_view root, std::string_view path);

}  // namespace qv::mcp::tools
