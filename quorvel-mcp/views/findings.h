// The Sentinel findings as the agent reads them: rule, severity in the
// agent's words ("blocking" for the engine's "error"), position, lesson link
// and the message as untrusted text; at most the first 100.
#pragma once

#include <optional>
#include <span>

#include "qv-json/value.h"

namespace qv::mcp::tools {

json::Array findings(std::span<const json::Value> list);

// Where Sentinel's parser placed a syntax error ({"line", "col", "message"}
// as the engine sends it): line and column as CPython counts them, the
// message as untrusted text; none unless line and column are counts.
std::optional<json::Value> syntax_error_at(const json::Value* at);

}  // namespace qv::mcp::tools
