// The two report tools, listed only while the person has turned reports on:
// lab_report_failure adds what the agent did next to a saved failure report,
// lab_feedback saves a flag of fixed choices. Neither takes free text, and
// once the arguments read, neither answers a tool error for a spool problem.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp {

class Lab;
class Peer;

namespace report_tools {

// The entries of lab_report_failure and lab_feedback, in that order.
json::Array entries();

bool is_report_tool(std::string_view name);

std::expected<json::Value, ToolError> call(Lab& lab, const Peer* peer, std::string_view name,
                                           const std::optional<json::Value>& arguments);

}  // namespace report_tools
}  // namespace qv::mcp
