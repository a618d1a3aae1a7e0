// Pieces the chain line kinds share: the strict JSON read of a line with the
// fault's position, the compact canonical text, JSON equality that ignores
// member order, and the text tests of their checks.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "qv-sys/hex_text.h"

namespace qv::shots {

// The line's JSON value; the fault's message names its position.
std::expected<json::Value, std::string> read_line_json(std::string_view text);
// A record fault found once the whole line was read, placed at its end.
std::string at_end_of(std::string_view text, const std::string& message);

// The compact canonical text of a value (the chains escape only what JSON requires).
std::string compact(const json::Value& value);

// Same type and value; objects with the same members in any order; an
// integer never equals a float.
bool same_json(const json::Value& a, const json::Value& b);

using sys::is_lower_hex;
// "sha256:" and 64 lowercase hex digits.
bool is_link(std::string_view text);

// Not empty, at most max characters, none below U+0020 nor in U+007F..U+009F.
bool short_field(std::string_view text, std::size_t max);
// 1 to 64 characters of 0-9, a-z and _.
bool is_reason_word(std::string_view text);
// Characters (Unicode scalar values) in valid UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace qv::shots
