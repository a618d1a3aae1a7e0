// The few words every verdict the agent sees is made of, whatever the engine
// or a stored record holds: known check names, the three labels a verdict
// can earn, the verdict view of a run and its one-line text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::tools {

// The known check name equal to the text, else "other".
std::string_view check_name(const json::Value* name);
// "Robust", "Not robust" or "Not proven yet" when the object's label is
// exactly one of them; else "Not validated".
std::string_view label(const json::Value& verdict);
// run_id, label, text, robust, validated, fails, checks, failed,
// times_validated, note, imported.
json::Value verdict_view(const json::Value& verdict);
std::string verdict_text(const std::optional<std::string_view>& text);

}  // namespace qv::mcp::tools
