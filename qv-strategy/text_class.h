// Character classes of strategy texts: the control and format characters
// (Unicode 15.1 categories Cc, Cf, Zl, Zp) that names, descriptions and
// comments may not hold, and Python's default str.strip().
#pragma once

#include <string_view>

namespace qv::ir {

bool is_control_char(char32_t c);
bool has_control(std::string_view text);
bool is_py_space(char32_t c);
// The text without leading and trailing whitespace, as str.strip() does.
std::string_view py_strip(std::string_view text);
// The text without trailing whitespace, as str.rstrip() does.
std::string_view py_rstrip(std::string_view text);

}  // namespace qv::ir
