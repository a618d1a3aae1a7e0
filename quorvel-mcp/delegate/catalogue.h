// The five delegation tools as the tool list shows them while this session
// may delegate through the open desktop app.
#pragma once

#include "qv-json/value.h"

namespace qv::mcp::bound {

// lab_agents, delegate_task, task_status, task_cancel, task_answer.
json::Array tools();

}  // namespace qv::mcp::bound
