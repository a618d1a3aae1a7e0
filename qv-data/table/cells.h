// Rules for single text cells shared by the readers: trimming, Python
// whitespace, pandas' missing-value tokens, integer cells and number text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::table {

// Without leading and trailing ASCII whitespace (tab to carriage return, space).
std::string_view trim_cell(std::string_view cell);
// Whether Python's str.isspace counts the code point as whitespace.
bool python_space(char32_t c);
// Whether nothing is left of UTF-8 text once Python whitespace is removed.
bool is_python_blank(std::string_view text);
// One of pandas' 19 default missing-value texts, byte for byte.
bool is_na_token(std::string_view text);
// The integer test of column typing: a trimmed, optionally signed run of
// digits that fits a signed 64-bit integer.
std::optional<std::int64_t> parse_int_cell(std::string_view cell);
// The number of a cell, NaN when it is none. With `plus`, a cell that starts
// with "+" is read digit by digit as pandas reads such cells.
double parse_num_with(std::string_view cell, bool plus);
// That digit-by-digit reading, for text starting with "+".
double pandas_plus_xstrtod(std::string_view text);

}  // namespace qv::table
