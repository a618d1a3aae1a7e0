/*
 * Checks that parse_module answers bad or too deeply nested source with a Parse value that has no
 * module but records errors, and answers good source with a module. Depth is tested with generated
 * chains and blocks, error positions with a table of snippets and byte offsets.
 */
#include "qv-sentinel/pysrc/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/parse_fixture.h"

namespace qv::pysrc {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Deep right-recursive chains parse up to the depth limit on an ordinary
// thread stack and are refused beyond it, never crashing.
TEST(Parser, DeepChainsAreBounded) {
  // These units leave an expression open on the right, so 2000 copies before the 1 nest 2000 deep.
  for (std::string_view unit : {"-", "not ", "lambda: ", "a if b else ", "a**", "+", "~"}) {
    std::string ok = repeat(unit, 2000) + "1\n";
    EXPECT_TRUE(parse_module(ok).module) << unit;
    Parse deep = parse_module(repeat(unit, 20000) + "1\n");
    ASSERT_FALSE(deep.module) << unit;
    EXPECT_EQ(deep.errors.at(0).message, "Parser stack overflowed - Python source too complex to parse");
  }
  std::string nested_blocks;
  // Line k is indented by k spaces, so the final pass sits inside the 99th indent.
  for (int k = 0; k < 99; ++k) nested_blocks += std::string(static_cast<std::size_t>(k), ' ') + "if x:\n";
  nested_blocks += std::string(99, ' ') + "pass\n";
  EXPECT_TRUE(parse_module(nested_blocks).module);
}

TEST(Parser, ErrorsAreValuesWithOffsets) {
  struct Case { const char* src; std::uint32_t offset; };
  // Offsets count bytes from 0: in print(1 2) the 6 is the 1, where the bad pair starts, and in
  // the def 11 is b.
  for (auto c : {Case{"x = (1,\n", 4}, Case{"print(1 2)\n", 6}, Case{"f() = 1\n", 0}, Case{"if x:\nb\n", 6},
                 Case{"x = 1 +\n", 7}, Case{"a\n  b\n", 3}, Case{"t'x'\n", 1}, Case{"def f(a=1, b): pass\n", 11}}) {
    Parse p = parse_module(c.src);
    EXPECT_FALSE(p.module) << c.src;
    EXPECT_EQ(first_error_offset(p), c.offset) << c.src;
  }
  Parse t = parse_module("x = t'{y}'\n");
  EXPECT_TRUE(t.errors.empty());
  ASSERT_EQ(t.unsupported.size(), 1u);  // template strings are newer than 3.13
  Parse ok = parse_module("x = 1\n# comment\n");
  EXPECT_TRUE(ok.module);
  EXPECT_FALSE(first_error_offset(ok));
  bool saw_comment = false;
  for (const Token& tok : ok.tokens) saw_comment |= tok.kind == Tok::Comment;
  EXPECT_TRUE(saw_comment) << "the token list keeps comments";
}

}  // namespace
}  // namespace qv::pysrc
