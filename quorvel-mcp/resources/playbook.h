// The playbook: Quorvel's method for the agent, step by step and in full,
// with the idea families list. Served as Markdown by lab://playbook.
#pragma once

#include <string>

namespace qv::mcp::resources {

// The text as one read serves it: the Confirm step gains its note on waiting.
std::string playbook();

}  // namespace qv::mcp::resources
