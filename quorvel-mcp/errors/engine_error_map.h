// server::engine_error — an engine (or bridge) failure as the agent sees it:
// the engine's kind kept, fixed words in place of the engine's own, which go
// cut and escaped into `untrusted_text`, the code beside them, and the few
// facts some kinds carry in their data.
#pragma once

#include <string_view>

#include "quorvel-mcp/core/engine_error.h"
#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp::server {

ToolError engine_error(std::string_view method, const child::EngineError& error);
// A reply of `method` the tool server cannot read: the engine's error, with
// `why` naming the member, never a value made up in its place.
ToolError malformed_reply(std::string_view method, std::string_view why);

}  // namespace qv::mcp::server
