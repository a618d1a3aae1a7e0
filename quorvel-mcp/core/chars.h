// Texts counted in characters, as the tools' limits count them: code points
// and Unicode's White_Space property. The texts are UTF-8 (the JSON reader
// saw to that); a byte that is not reads as U+FFFD.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qv::mcp::text {

std::vector<char32_t> code_points(std::string_view s);

bool white_space(char32_t c);

// Characters left once the white space at both ends is trimmed.
std::size_t trimmed_chars(std::string_view s);

}  // namespace qv::mcp::text
