// Tokens of Python 3.13 source as the reviewer's lexer produces them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::pysrc {

enum class Tok : std::uint8_t {
  Name,        // identifiers and soft keywords
  Keyword,     // hard keywords (including False, None, True)
  Int,
  Float,
  Imag,
  String,      // a whole plain string or bytes literal
  FStart,      // f-string: prefix and opening quote
  FMiddle,     // f-string: literal text between replacement fields
  FEnd,        // f-string: closing quote
  TStart,      // template strings (newer than 3.13): same shape as f-strings
  TMiddle,
  TEnd,
  Op,
  Newline,     // end of a logical line
  NL,          // a line break that ends no logical line
  Comment,
  Indent,
  Dedent,
  EndMarker,
  Error,       // the lexer stopped here; see Lexed::error
};

// Prefix flags of string tokens (String, FStart, TStart and their middles).
enum StrFlag : std::uint8_t {
  kRaw = 1,
  kBytes = 2,
  kFormat = 4,
  kTemplate = 8,
  kUnicode = 16,  // a u prefix
  kTriple = 32,
};

struct Token {
  Tok kind;
  std::uint8_t flags = 0;     // StrFlag bits for string-like tokens
  std::uint8_t prefix = 0;    // String: length of the prefix letters
  std::uint32_t start = 0;    // byte offsets into the source, end exclusive
  std::uint32_t end = 0;
  std::uint32_t line = 0;     // 1-based line and 0-based byte column of start
  std::uint32_t col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
};

struct SyntaxError {
  std::uint32_t offset = 0;   // byte offset where the error starts
  std::string message;
  bool indentation = false;   // IndentationError or TabError in CPython
};

}  // namespace qv::pysrc
