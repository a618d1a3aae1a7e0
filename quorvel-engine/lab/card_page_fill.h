// Card data written into the page's script element: the JSON text escaped
// so that it can never close the element or split a line, then put in
// place of the template's marker.
#pragma once

#include <string>
#include <string_view>

namespace qv::card {

inline constexpr std::string_view kDataMarker = "/*QN_CARD_DATA*/null";

// The same JSON values without "<", "</script", U+2028 or U+2029 in the
// text: "<" becomes \u003c everywhere, and inside strings "/" becomes \/
// and ":" becomes \u003a.
std::string script_safe(std::string_view json_text);

// The template with every marker replaced by the escaped data.
std::string fill_page(std::string_view page_template, std::string_view json_text);

}  // namespace qv::card
