// Reading the text fields of a node (names, ids, module names), present or
// optional alike.
#pragma once

#include <optional>
#include <string_view>

#include "qv-sentinel/pyast.h"

namespace qv::facts {

// The text of a Str or present OptStr field; none when absent or empty optional.
std::optional<std::string_view> text_field(const pyast::Node& node, std::string_view field);

}  // namespace qv::facts
