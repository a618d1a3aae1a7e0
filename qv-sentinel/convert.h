// Reading literal values from their source text.
#pragma once

#include <optional>
#include <string_view>

#include "qv-sentinel/num.h"

namespace qv::convert {

// The exact value of an int literal (underscores and 0x/0o/0b prefixes
// allowed); nothing when the text is not one.
std::optional<num::BigInt> parse_int_literal(std::string_view text);

}  // namespace qv::convert
