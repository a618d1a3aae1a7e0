// Writing PyJson values exactly as Python's json.dumps does (ensure_ascii,
// keys unsorted) with the caller's separators: "," and ":" for compact
// journal lines, ", " and ": " (Python's defaults) for keys.
#pragma once

#include <string>
#include <string_view>

#include "qv-json/pyjson.h"

namespace qv::pyjson {

std::string dumps_with(const PyJson& value, std::string_view item_sep, std::string_view key_sep);
void write_value(std::string& out, const PyJson& value, std::string_view item_sep, std::string_view key_sep);

// A string literal: ASCII only, other characters as \uXXXX escapes (those
// above U+FFFF as a surrogate pair).
void write_str(std::string& out, std::string_view text);

// Python's repr of a double: shortest round-trip digits, fixed notation for
// decimal exponents -4..15, else scientific (1e+16, 1.5e-05).
std::string py_float_repr(double x);
void append_float_repr(std::string& out, double x);

}  // namespace qv::pyjson
