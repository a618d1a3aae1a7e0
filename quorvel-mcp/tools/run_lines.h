// The journal lines of one run, found by paging through journal.list (at
// most 50 pages of 200 lines, the first 10,000 lines of the listing).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools::run_ref {

enum class Lines { every, first_page };

// Never empty: a run without a line is not_found.
std::expected<json::Array, ToolError> lines_of(Lab& lab, const std::string& root, std::string_view run_id,
                                               Lines wanted, const Call& call);

}  // namespace qv::mcp::tools::run_ref
