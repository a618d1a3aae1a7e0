// lab_status: which engine answers, whether the app is open, the agent run
// slots, the project and what its journal holds, and the next step.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "qv-json/value.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

inline constexpr std::size_t kAgentRunSlots = 2;

std::expected<json::Value, ToolError> status(Lab& lab, const Call& call);

// journal.summary's params for the project: with the data file last checked
// there, so that its counts take in the trials already made on that data.
json::Object summary_params(Lab& lab, const std::string& root);

// The whole reply for the project root, or for a session without one.
std::expected<json::Value, ToolError> status_at(Lab& lab, const Call& call, const std::optional<std::string>& root);

}  // namespace qv::mcp::tools
