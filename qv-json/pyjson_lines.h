// Splitting text into lines where Python's str.splitlines splits.
#pragma once

#include <string_view>
#include <vector>

namespace qv::pyjson {

// Lines without their ends: \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, U+0085,
// U+2028 and U+2029. A final line end gives no empty last line.
std::vector<std::string_view> splitlines(std::string_view text);

}  // namespace qv::pyjson
