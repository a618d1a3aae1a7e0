// Locale identifiers in BCP-47 form: "en_US", "EN-us" and "en-US" all read
// as "en-US". Subtags split at "-" or "_"; the language is lower case, a
// four-letter script title case, a two-letter or three-digit region upper
// case, anything else lower case.
#pragma once

#include <string>
#include <string_view>

namespace qv::speech {

std::string bcp47(std::string_view identifier);

}  // namespace qv::speech
