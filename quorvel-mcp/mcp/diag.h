// Diagnostics of the tool server: single lines on standard error that begin
// with "quorvel-mcp: ", written with one system call.
#pragma once

#include <string_view>

namespace qv::mcp {

void diag(std::string_view text);

}  // namespace qv::mcp
