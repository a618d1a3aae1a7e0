// Lenient reading of engine replies for the views: a member of an
// unexpected type reads as missing, never as a failure. A count is only a JSON
// integer from 0 to 2^64 - 1; a float such as 2.0 is not one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::tools::lenient {

// The member of an object, or null when v is no object or lacks it.
const json::Value* member(const json::Value& v, std::string_view name);
const json::Value* member(const json::Value* v, std::string_view name);

std::optional<std::uint64_t> count(const json::Value* v);
// The count as a JSON value, else null.
json::Value count_or_null(const json::Value* v);
// Any JSON number copied unchanged, else null.
json::Value number_or_null(const json::Value* v);
json::Value bool_or_null(const json::Value* v);
// The text of a string member, else none.
std::optional<std::string_view> text(const json::Value* v);
// Whether v is the boolean true.
bool is_true(const json::Value* v);

}  // namespace qv::mcp::tools::lenient
