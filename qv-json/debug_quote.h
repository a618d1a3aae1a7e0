// Text in double quotes with backslash escapes, as the Rust original's debug
// form (`{:?}`) prints it: \" \\ \n \r \t \0 and \u{..} for other control and
// invisible characters; bytes that are not UTF-8 as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace qv::json {

std::string debug_quote(std::string_view bytes);

}  // namespace qv::json
