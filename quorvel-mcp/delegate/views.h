// The desktop app's answers to the delegation requests, read strictly (a
// member the record does not list, a missing one or a word outside its list
// makes the answer unacceptable), and the small objects the agent gets from
// them. Text from a child, a model list or the app reaches the agent only
// cut and escaped.
#pragma once

#include <expected>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp::bound {

// The `result` of delegate_task and task_status.
std::expected<json::Value, ToolError> task_json(const json::Value& answer);
// The `result` of lab_agents.
std::expected<json::Value, ToolError> agents_json(const json::Value& answer);
// An answer of agent.taskCancel ("cancelled") or agent.taskAnswer
// ("answered"): an object whose one member is that flag, true.
std::expected<json::Value, ToolError> flag_json(const json::Value& answer, std::string_view flag);

// The app sent something this program does not accept.
ToolError host_unavailable();

}  // namespace qv::mcp::bound
