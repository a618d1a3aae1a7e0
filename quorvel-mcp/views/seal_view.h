// The seal statement of held-back rows as the agent reads it. No text of the
// input passes: levels, known break reasons and the two notes are the
// view's own words; an unknown reason is "other".
#pragma once

#include "qv-json/value.h"

namespace qv::mcp::tools {

// seal: the engine object's "seal" member, or null when it has none.
json::Value seal_view(const json::Value& seal);

}  // namespace qv::mcp::tools
