// The Sentinel findings as the agent reads them: rule, severity in the
// agent's words ("blocking" for the engine's "error"), position, lesson link
// and the message as untrusted text; at most the first 100.
#pragma once

#include <span>

#include "qv-json/value.h"

namespace qv::mcp::tools {

json::Array findings(std::span<const json::Value> list);

}  // namespace qv::mcp::tools
