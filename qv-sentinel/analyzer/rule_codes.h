// The rule codes' default severities and references. Pure lookups on the
// code's text, compared byte for byte; the texts live as long as the program.
#pragma once

#include <optional>
#include <string_view>

namespace qv::analyzer {

// "error", "hint" or "warning"; total: an unknown code is a warning.
std::string_view severity(std::string_view code);
// Only QN014 to QN023 carry a reference.
std::optional<std::string_view> rule_ref(std::string_view code);

}  // namespace qv::analyzer
