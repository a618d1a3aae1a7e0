// lab_check_data: one data file loaded by the engine and shown as the data
// view, with the next step: fix a file with blocking findings, else go on
// with the open idea registered on this file, or register one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> check_data(const DataArgs& args, Lab& lab, const Call& call);

// The whole reply for the project root and the data file as given.
std::expected<json::Value, ToolError> check_data_at(Lab& lab, const Call& call, const std::string& root,
                                                    std::string_view data_path);

}  // namespace qv::mcp::tools
