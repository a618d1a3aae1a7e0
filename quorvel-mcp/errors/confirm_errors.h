// The agent-facing wording of engine refusals that concern ideas, shots and
// held-back rows, and the error path of every confirmation request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp::tools {

// Fixed message and fix for the refusal kinds of ideas and shots; an engine
// that does not know the method becomes "confirm_unavailable". Nothing else
// of the error changes.
ToolError dc_error(ToolError error);

// The fixed message and fix of one of those refusal kinds, if it is one.
struct RefusalWords {
  std::string_view message;
  std::string_view fix;
};
std::optional<RefusalWords> refusal_words(std::string_view kind);

// Twice a bar count in decimal, exact for every 64-bit count.
std::string twice(std::uint64_t bars);

// Whether the other side does not know the method asked for: kind
// "method_not_found", or the integer code -32601.
bool method_missing(const ToolError& error);

}  // namespace qv::mcp::tools

namespace qv::mcp::tools::confirm_wait {

// dc_error, the engine's own text dropped, then the asset list, the Mac
// sentence or the block-size hint where the refusal calls for one.
ToolError confirm_error(ToolError error);

}  // namespace qv::mcp::tools::confirm_wait
