// A text without the blanks (spaces, tabs, line breaks) at either end.
#pragma once

#include <string>
#include <string_view>

namespace qv::speech {

inline std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace qv::speech
