// The agent's view of a held-back seal statement: a fixed level, at most ten
// known break words ("other" for the rest), who asserted it and a fixed
// note. No text of the input passes through.
#pragma once

#include "qv-json/value.h"

namespace qv::mcp::tools {

// {asserted_by, breaks, level, note}; null stands for an absent seal.
json::Value seal_view(const json::Value& seal);

}  // namespace qv::mcp::tools
