#include "qv-sentinel/facts/words.h"

#include <algorithm>

namespace qv::facts {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the letters a-z make tokens, so of full Unicode lower-casing only the
// characters whose lower case holds such a letter matter: ASCII capitals,
// U+0130 (to "i" and a combining dot) and the Kelvin sign U+212A (to "k").
// Every other non-ASCII character separates tokens before and after.
std::string lowered_letters(std::string_view ident) {
  std::string out;
  out.reserve(ident.size() + ident.size() / 4);
  for (std::size_t i = 0; i < ident.size(); ++i) {
    char c = ident[i];
    if (is_upper(c)) {
      if (i > 0 && (is_lower(ident[i - 1]) || is_digit(ident[i - 1]))) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else if (ident.substr(i, 2) == "\xC4\xB0") {
      out += "i_";
      ++i;
    } else if (ident.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += is_lower(c) ? c : '_';
    }
  }
  return out;
}

// Calls f with each token of a lowered identifier, in order, until f says
// it is done.
template <class F>
bool until_token(std::string_view lowered, F f) {
  std::size_t i = 0;
  while (i < lowered.size()) {
    while (i < lowered.size() && !is_lower(lowered[i])) ++i;
    std::size_t start = i;
    while (i < lowered.size() && is_lower(lowered[i])) ++i;
    if (i > start && f(lowered.substr(start, i - start))) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ident_tokens(std::string_view ident) {
  std::string lowered = lowered_letters(ident);
  std::vector<std::string> tokens;
  until_token(lowered, [&](std::string_view t) {
    tokens.emplace_back(t);
    return false;
  });
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

// Asked for most names the checks meet: the tokens are looked up where
// they stand, without a list.
bool toks_hit(std::string_view ident, std::span<const std::string_view> words) {
  const std::string lowered = lowered_letters(ident);
  return until_token(lowered, [&](std::string_view t) { return std::find(words.begin(), words.end(), t) != words.end(); });
}

}  // namespace qv::facts
