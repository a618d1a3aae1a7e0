// The lexer of Python 3.13 source in module mode (PEP 701 f-strings, with
// t-strings recognised so the parser can refuse them as newer syntax).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qv-sentinel/pysrc/token.h"

namespace qv::pysrc {

struct Lexed {
  std::vector<Token> tokens;          // ends with EndMarker or Error
  std::optional<SyntaxError> error;   // set when the last token is Error
  // The Error token stands for end of input inside open brackets (CPython
  // reports it only when the parser needs more input).
  bool eof_in_brackets = false;
  std::uint32_t open_bracket = 0;     // innermost unclosed bracket then
  std::uint32_t open_bracket_line = 0;
  char open_bracket_char = 0;
  bool error_in_fstring = false;      // the error arose inside an f-string
  bool error_overrides = false;       // it replaces an earlier parser error
};

// Tokenises the whole text; stops at the first lexical error.
Lexed lex(std::string_view source);

// Decodes one UTF-8 code point at s[i]; returns it and advances i, or -1 on
// malformed input (i then moves one byte).
char32_t decode_utf8(std::string_view s, std::size_t& i, bool& ok);

}  // namespace qv::pysrc
