// tools::call — the one entry of every lab tool call: the name is matched
// exactly, the arguments are read strictly, and the tool answers one success
// reply or one ToolError. Engine requests go through Lab::engine with the
// call, so that its progress and cancellation reach the engine.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> call(Lab& lab, const Call& call, std::string_view name,
                                           const std::optional<json::Value>& arguments);

// {"next", "ok": true, "result", "trial" when given}.
json::Value ok(json::Value result, std::optional<json::Value> trial, json::Value next);

// The invalid_params error of a run or idea id that is not 32 lowercase hex
// digits; none for a good id.
std::optional<ToolError> check_run_id(std::string_view run);
std::optional<ToolError> check_idea_id(std::string_view idea);

}  // namespace qv::mcp::tools
