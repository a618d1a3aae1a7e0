// text::untrusted_up_to — text from files, data, code output, the engine or
// the app, made safe to show the agent: cut to a byte limit on a character
// boundary (ending in "..." when cut), with control, bidirectional and
// invisible characters written as visible \u{xxxx} escapes. Invisible text is
// a known way to hide instructions from the agent's user, so tag characters,
// the soft hyphen, the combining grapheme joiner, the Mongolian vowel
// separator and the variation selectors are escaped as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::mcp::text {

// limit is at least 3. Invalid UTF-8 is read as U+FFFD.
std::string untrusted_up_to(std::string_view text, std::size_t limit);

// Whether the character is written as an escape.
bool escaped(char32_t c);

}  // namespace qv::mcp::text
