// Splitting text into lines where Python's str.splitlines splits.
#pragma once

#include <string_view>
#include <vector>

namespace qv::pyjson {

// Lines without their ends: \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, U+0085,
// U+2028 and U+2029. A final line end gives no empty last line.
std::vector<std::string_view> splitlines(std::string_view text);
// The same lines in place of what lines held, reusing its storage.
void splitlines(std::string_view text, std::vector<std::string_view>& lines);

}  // namespace qv::pyjson
