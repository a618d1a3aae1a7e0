// The desktop app's delegation failures as the agent sees them: a known kind
// under its own name with fixed words, any other as `refused`; the app's own
// message, cut and escaped, always in `untrusted_text`.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp::bound {

// The message and fix of a kind the table knows.
std::optional<std::pair<std::string_view, std::string_view>> describe(std::string_view kind);

ToolError rpc_error(std::string_view kind, std::string_view message);

}  // namespace qv::mcp::bound
