// Line ends as the reviewer counts them: every CR LF pair and every lone CR
// becomes one LF, so lines, columns and offsets are the same whichever
// convention a file was saved with.
#pragma once

#include <string>
#include <string_view>

namespace qv::report {

std::string normalize_newlines(std::string_view text);

}  // namespace qv::report
