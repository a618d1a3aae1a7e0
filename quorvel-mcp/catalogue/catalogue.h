// The tool catalogue: what the agent reads about each tool, its argument
// schema and whether it only reads. The descriptions are the agent's main
// instructions about the lab's rules, so their wording is fixed.
#pragma once

#include <initializer_list>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::tools {

// One entry: name, description, inputSchema {type, properties,
// additionalProperties false, required (left out when empty)} and the
// annotation readOnlyHint for a read-only tool.
json::Value tool(std::string_view name, std::string_view description, json::Object properties,
                 std::initializer_list<std::string_view> required, bool read_only);

// The eleven lab tools, in the order the agent receives them.
json::Array base();

}  // namespace qv::mcp::tools
