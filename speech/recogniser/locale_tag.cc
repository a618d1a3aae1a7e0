/*
 * Splits an identifier into subtags, sets the case of each by its position, length and characters,
 * and joins them with "-". Nothing is checked against a list of known tags, and empty subtags are
 * kept: "en__us" gives "en--US".
 */
#include "speech/recogniser/locale_tag.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qv::speech {
namespace {

bool all_of(std::string_view s, int (*pred)(int)) {
  // The unsigned char matters: the ctype functions are undefined for negative values other than
  // EOF.
  return std::all_of(s.begin(), s.end(), [pred](unsigned char c) { return pred(c) != 0; });
}

std::string cased(std::string_view s, int (*first)(int), int (*rest)(int)) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? first(c) : rest(c));
  }
  return out;
}

}  // namespace

std::string bcp47(std::string_view identifier) {
  std::vector<std::string_view> subtags;
  std::size_t start = 0;
  // The extra step at i == size closes the last subtag, which has no separator after it.
  for (std::size_t i = 0; i <= identifier.size(); ++i) {
    if (i == identifier.size() || identifier[i] == '-' || identifier[i] == '_') {
      subtags.push_back(identifier.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < subtags.size(); ++i) {
    const auto tag = subtags[i];
    if (i > 0) out += '-';
    // The first subtag is left out of these cases, so "zh_hant_tw" gives "zh-Hant-TW" with the
    // language in lower case.
    if (i > 0 && tag.size() == 4 && all_of(tag, isalpha)) {
      out += cased(tag, toupper, tolower);
    } else if (i > 0 && ((tag.size() == 2 && all_of(tag, isalpha)) || (tag.size() == 3 && all_of(tag, isdigit)))) {
      out += cased(tag, toupper, toupper);
    } else {
      out += cased(tag, tolower, tolower);
    }
  }
  return out;
}

}  // namespace qv::speech
