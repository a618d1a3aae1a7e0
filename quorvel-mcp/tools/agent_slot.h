// At most two agent runs at once in a session. A run takes its place before
// it starts and never waits for one: with both taken the call is refused
// with "busy". The place is given back when the slot is dropped.
#pragma once

#include <expected>

#include "qv-sys/semaphore.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools {

using AgentSlot = sys::Semaphore::Permit;

std::expected<AgentSlot, ToolError> agent_slot(Lab& lab);

}  // namespace qv::mcp::tools
