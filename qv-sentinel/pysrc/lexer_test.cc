#include "qv-sentinel/pysrc/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::pysrc {
namespace {

std::string kinds(std::string_view src) {
  static const char* names[] = {"Name", "Kw", "Int", "Float", "Imag", "Str", "FStart", "FMid", "FEnd", "TStart",
                                "TMid", "TEnd", "Op", "Newline", "NL", "Comment", "Indent", "Dedent", "End", "Error"};
  Lexed lx = lex(src);
  std::string out;
  for (const Token& t : lx.tokens) {
    if (!out.empty()) out += ' ';
    out += names[static_cast<int>(t.kind)];
    if (t.kind == Tok::Op || t.kind == Tok::Name || t.kind == Tok::FMiddle)
      out += ":" + std::string(src.substr(t.start, t.end - t.start));
  }
  return out;
}

TEST(Lexer, TokenKinds) {
  struct Case { const char* src; const char* kinds; };
  for (auto c : {
           Case{"x = 1\n", "Name:x Op:= Int Newline End"},
           Case{"if a:\n  # c\n\n  b\n", "Kw Name:a Op:: Newline Comment NL NL Indent Name:b Newline Dedent End"},
           Case{"(a,\n b)", "Op:( Name:a Op:, NL Name:b Op:) Newline End"},
           Case{"f'a{x!r:>{w}}b'", "FStart FMid:a Op:{ Name:x Op:! Name:r Op:: FMid:> Op:{ Name:w Op:} Op:} FMid:b FEnd Newline End"},
           Case{"f'{{}}{x:=2}'", "FStart FMid:{{}} Op:{ Name:x Op:: FMid:=2 Op:} FEnd Newline End"},
           Case{"t'{x}'", "TStart Op:{ Name:x Op:} TEnd Newline End"},
           Case{"match x:\n", "Name:match Name:x Op:: Newline End"},
           Case{"1if x else 2", "Int Kw Name:x Kw Int Newline End"},
           Case{"x = \\\n  1", "Name:x Op:= Int Newline End"},
           Case{"a->b**=c...", "Name:a Op:-> Name:b Op:**= Name:c Op:... Newline End"},
           Case{"1.5j .5 1e3 0x_f 1_0", "Imag Float Float Int Int Newline End"},
       })
    EXPECT_EQ(kinds(c.src), c.kinds) << c.src;
}

TEST(Lexer, StringFlags) {
  struct Case { const char* src; std::uint8_t flags; };
  for (auto c : {Case{"r'x'", kRaw}, Case{"Rb'x'", kRaw | kBytes}, Case{"u'x'", kUnicode}, Case{"'''x'''", kTriple},
                 Case{"fR'x'", kFormat | kRaw}, Case{"T'x'", kTemplate}}) {
    Lexed lx = lex(c.src);
    EXPECT_EQ(lx.tokens[0].flags, c.flags) << c.src;
  }
  // A prefix that is not one is a name followed by a string.
  EXPECT_EQ(kinds("ur'x'"), "Name:ur Str Newline End");
  EXPECT_EQ(kinds("bf'x'"), "Name:bf Str Newline End");
}

TEST(Lexer, ByteRangesAndPositions) {
  Lexed lx = lex("x = '\xc3\xa9'\ny");
  ASSERT_GE(lx.tokens.size(), 5u);
  const Token& s = lx.tokens[2];
  EXPECT_EQ(s.start, 4u);
  EXPECT_EQ(s.end, 8u);  // the é is two bytes
  const Token& y = lx.tokens[4];
  EXPECT_EQ(y.line, 2u);
  EXPECT_EQ(y.col, 0u);
  EXPECT_EQ(y.start, 9u);
}

TEST(Lexer, ErrorsAndTheirOffsets) {
  struct Case { const char* src; std::uint32_t offset; const char* message; };
  for (auto c : {
           Case{"x = 'abc", 4, "unterminated string literal (detected at line 1)"},
           Case{"'''\n\n", 0, "unterminated triple-quoted string literal (detected at line 2)"},  // as CPython 3.13
           Case{"f'{x}", 0, "unterminated f-string literal (detected at line 1)"},  // inside a field the open bracket is named instead
           Case{"a)", 1, "unmatched ')'"},
           Case{"(]", 1, "closing parenthesis ']' does not match opening parenthesis '('"},
           Case{"0777", 0, "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers"},
           Case{"0x", 1, "invalid hexadecimal literal"},  // as CPython 3.13
           Case{"0b12", 3, "invalid digit '2' in binary literal"},
           Case{"1abc", 0, "invalid decimal literal"},
           Case{"x\xe2\x82\xac", 1, "invalid character '\xe2\x82\xac' (U+20AC)"},
           Case{"f'}'", 2, "f-string: single '}' is not allowed"},
           Case{"if x:\n    a\n  b\n", 15, "unindent does not match any outer indentation level"},
           Case{"x \\ y", 3, "unexpected character after line continuation character"},
       }) {
    Lexed lx = lex(c.src);
    ASSERT_TRUE(lx.error.has_value()) << c.src;
    EXPECT_EQ(lx.error->offset, c.offset) << c.src;
    EXPECT_EQ(lx.error->message, c.message) << c.src;
    EXPECT_EQ(lx.tokens.back().kind, Tok::Error);
  }
}

TEST(Lexer, NestingLimits) {
  EXPECT_FALSE(lex(std::string(200, '(') + std::string(200, ')')).error);
  Lexed deep = lex(std::string(201, '('));
  ASSERT_TRUE(deep.error);
  EXPECT_EQ(deep.error->message, "too many nested parentheses");
  EXPECT_EQ(deep.error->offset, 200u);
  Lexed open = lex("x = (1,\n");
  EXPECT_TRUE(open.eof_in_brackets);
  EXPECT_EQ(open.open_bracket, 4u);
}

}  // namespace
}  // namespace qv::pysrc
