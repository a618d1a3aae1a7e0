// The instructions text the server announces at initialisation.
#pragma once

#include <string_view>

namespace qv::mcp {

extern const std::string_view kInstructions;

}  // namespace qv::mcp
