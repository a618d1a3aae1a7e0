// What the sandbox refused a run's strategy, as a reply shows it: the
// tripwire's kinds and kinds of run as the engine words them, and the
// attempts, which are the strategy's own texts, as untrusted text.
#pragma once

#include <string>

#include "qv-json/value.h"

namespace qv::mcp::tools {

// {"refused", "seen", "tried"}; null for anything but an object.
json::Value tripwire_view(const json::Value* tripwire);

// " (a, b and c)" of a view's known kinds, or "" when there are none.
std::string refused_kinds(const json::Value& view);

}  // namespace qv::mcp::tools
