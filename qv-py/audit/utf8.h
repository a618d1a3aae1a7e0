// UTF-8 validity as Python's strict decoder sees it (no surrogates, no
// overlong forms, nothing above U+10FFFF).
#pragma once

#include <string_view>

namespace qv::audit {

bool valid_utf8(std::string_view bytes);

}  // namespace qv::audit
