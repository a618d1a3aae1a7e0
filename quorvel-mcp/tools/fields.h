// Field readers for engine replies: an id or a date member is copied into an
// agent-facing view only when its text has the expected harmless form.
#pragma once

#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::tools {

// The member's text when it is 32 lower-case hexadecimal digits, else null.
json::Value id_field(const json::Value& value, std::string_view member);

// The member's text when it has at most 40 bytes of digits, space and
// "+-.:TZ", else null.
json::Value date_field(const json::Value& value, std::string_view member);

// The member when it is a non-negative integer, else null.
json::Value unsigned_field(const json::Value& value, std::string_view member);

}  // namespace qv::mcp::tools
