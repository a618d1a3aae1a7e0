// Counts in the engine's replies, as the engine writes them and the tool
// server reads them: whole JSON numbers from 0 to 2^64 - 1. Reading is strict:
// a member that is missing or holds anything else (a float such as 2.0, a
// negative number, a text) is an error naming the member, never a count of 0.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::replies {

json::Value count_json(std::uint64_t n);
// A count, or null for none.
json::Value count_json(std::optional<std::uint64_t> n);
// The member `name` holding a count, in place among a reply's members.
json::Object::Member count_member(std::string_view name, std::uint64_t n);

// The count held by `name` of an object.
std::expected<std::uint64_t, std::string> read_count(const json::Value& object, std::string_view name);

// The same, but a null member reads as no count.
std::expected<std::optional<std::uint64_t>, std::string> read_count_or_null(const json::Value& object,
                                                                            std::string_view name);

}  // namespace qv::replies
