// lab_register_idea: a research idea registered on one data file before it
// is tested; the engine holds back the last half of the file for the idea's
// one confirmation.
#pragma once

#include <expected>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> register_idea(const RegisterArgs& args, Lab& lab, const Call& call);

}  // namespace qv::mcp::tools
