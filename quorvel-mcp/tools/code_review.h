// The code a run may load, approved for the tools that run or scan a
// strategy: the project's Python files with their SHA-256s (handed to the
// engine as module_sha256), the strategy's own entry among them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/tools/review/review.h"

namespace qv::mcp::tools {

// sha256: the strategy's digest as the caller holds it (empty when none),
// taken as it is.
std::expected<std::vector<app::CodeFile>, ToolError> code_to_approve(const std::string& root, std::string_view file,
                                                                    std::string_view sha256, const Call& call);

// The refusal of a strategy inside a folder the review leaves out.
std::optional<ToolError> refuse_skipped(std::string_view root, std::string_view file);

}  // namespace qv::mcp::tools
