// One run of a backtest.run reply as the agent reads it: identity, counts,
// fingerprints, headline statistics and costs. The run's warnings and note
// travel only in one cut and escaped untrusted_text.
#pragma once

#include "qv-json/value.h"

namespace qv::mcp::tools {

json::Value run_view(const json::Value& record);

}  // namespace qv::mcp::tools
