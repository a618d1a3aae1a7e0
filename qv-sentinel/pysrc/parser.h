// A module-mode parser for Python 3.13 that builds the reviewer's tree
// (CPython's classes, fields and positions) straight from the tokens.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qv-sentinel/pyast.h"
#include "qv-sentinel/pysrc/lexer.h"
#include "qv-sentinel/pysrc/token.h"

namespace qv::pysrc {

struct Parse {
  pyast::NodePtr module;                  // null when there is an error
  std::vector<Token> tokens;              // every token, comments and NL included
  std::vector<SyntaxError> errors;        // at most one: the first CPython would report
  std::vector<SyntaxError> unsupported;   // syntax newer than Python 3.13
  bool too_complex = false;               // the error is the parser's nesting limit
  bool ended_early = false;               // the error is that the text ended too soon
};

Parse parse_module(std::string_view source);
// The same over the source's tokens, lexed already by a caller that first
// looked at them; the source holds no null byte.
Parse parse_lexed(std::string_view source, Lexed lexed);

// The earliest error of a parse (syntax or unsupported), if any, and its offset.
const SyntaxError* first_error(const Parse& parse);
std::optional<std::uint32_t> first_error_offset(const Parse& parse);

}  // namespace qv::pysrc
