// The graded confirmation as the agent reads it, made from the engine's
// answer in its unsealed form (seal not_sealed, Confirmed already turned
// into Promising). Only ids, the run's plain parameters, numbers and fixed
// words pass; no engine text does.
#pragma once

#include "qv-json/value.h"

namespace qv::mcp::tools {

json::Value confirm_view(const json::Value& answer);
json::Value numbers_view(const json::Value& numbers);

}  // namespace qv::mcp::tools

namespace qv::mcp::next::short_tail {

// Adds "short_tail_note" when the source's tail_bars is a count from 150 to
// 249: a confirm period too short to judge crash risk.
json::Value with_note(json::Value view, const json::Value& source);

}  // namespace qv::mcp::next::short_tail

namespace qv::mcp::next::tail_risk {

// The hint with the several-assets sentence added to its why.
json::Value on_panel(json::Value hint);

}  // namespace qv::mcp::next::tail_risk
