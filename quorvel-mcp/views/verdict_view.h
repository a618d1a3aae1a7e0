// The few words every verdict the agent sees is told in: the thirteen check
// names, the three labels a verdict can earn (anything else is "Not
// validated"), the view of a run's stored verdict and its one-line text.
// Input of any shape falls back to "other", "Not validated", null or [].
#pragma once

#include <optional>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::tools {

inline constexpr std::string_view kImportedNote =
    "Imported, not checked on this machine: run it again in Quorvel to validate it here.";

// The known check name equal to the text, else "other".
std::string_view check_name(std::optional<std::string_view> name);
// "Robust", "Not robust" or "Not proven yet" from v's label, else "Not validated".
std::string_view label(const json::Value& v);
json::Value verdict_view(const json::Value& v);
std::string verdict_text(std::optional<std::string_view> text);

}  // namespace qv::mcp::tools
