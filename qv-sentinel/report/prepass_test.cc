#include "qv-sentinel/report/prepass.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/pysrc/lexer.h"
#include "qv-sentinel/report/report.h"

namespace qv::report {
namespace {

Prepass run(const std::string& text) { return prepass(text, pysrc::lex(text).tokens); }

std::string end_of(const std::string& text) {
  switch (run(text).end) {
    case Prepass::End::Reached: return "reached";
    case Prepass::End::TooLarge: return "too large";
    case Prepass::End::TooDeep: return "too deep";
    case Prepass::End::Refused: return "refused";
  }
  return "?";
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

TEST(Prepass, WhatMayFollowAwait) {
  struct Case { const char* src; const char* end; };
  for (auto c : {Case{"async def f():\n    await g()\n", "reached"}, Case{"await -x\n", "refused"},
                 Case{"await not x\n", "refused"}, Case{"await match\n", "reached"}, Case{"await lazy\n", "refused"},
                 Case{"await (x)\n", "reached"}, Case{"await ...\n", "reached"}, Case{"await await x\n", "refused"},
                 Case{"await # c\nx\n", "reached"}, Case{"x = 1 $ 2\n", "reached"}, Case{"x = \"abc\n", "refused"}}) {
    EXPECT_EQ(end_of(c.src), c.end) << c.src;
  }
}

TEST(Prepass, BracketsAndFStringsAtTheirLimits) {
  EXPECT_EQ(end_of(repeat("(", 200) + repeat(")", 200) + "\n"), "reached");
  EXPECT_EQ(end_of(repeat("(", 201) + repeat(")", 201) + "\n"), "refused");
  EXPECT_FALSE(run(repeat("(", 201)).deep_point);
  EXPECT_EQ(end_of("f'" + repeat("{f'", 148) + "x" + repeat("'}", 148) + "'\n"), "reached");
  EXPECT_EQ(end_of("f'" + repeat("{f'", 149) + "x" + repeat("'}", 149) + "'\n"), "refused");
}

TEST(Prepass, CostsRiseWithRightBindingForms) {
  // Each unary minus costs 1; the deep point is where the cost reaches 5967.
  Prepass minus = run("x = " + repeat("-", 5967) + "1\n");
  EXPECT_EQ(minus.end, Prepass::End::Reached);
  EXPECT_EQ(minus.highest_cost, 5967u);
  ASSERT_TRUE(minus.deep_point);
  EXPECT_EQ(*minus.deep_point, 4u + 5966u);
  EXPECT_FALSE(run("x = " + repeat("-", 5966) + "1\n").deep_point);
  // A not leaves the form pending, which counts one less.
  EXPECT_FALSE(run("x = " + repeat("not ", 5967) + "1\n").deep_point);
  EXPECT_TRUE(run("x = " + repeat("not ", 5968) + "1\n").deep_point);
  // Binary operators fall back to the operand's cost; a new line starts afresh.
  EXPECT_EQ(run("x = a" + repeat(" + a", 20000) + "\n").highest_cost, 0u);
  EXPECT_EQ(run(repeat("x = -1\n", 20000)).highest_cost, 1u);
  // Cost 11935 stops the walk.
  EXPECT_EQ(end_of("x = " + repeat("-", 11935) + "1\n"), "too deep");
  // Brackets cost by kind and give their cost back when they close.
  EXPECT_EQ(run("f(a)\n").highest_cost, 24u);
  EXPECT_EQ(run("(a)\n").highest_cost, 28u);
  EXPECT_EQ(run("[[a]]\n").highest_cost, 58u);
  EXPECT_EQ(run("f(a, b)\n").highest_cost, 28u);  // the comma charges the call's weight
}

TEST(Prepass, LongRunsOfNamesMarkADeepPoint) {
  std::string names = repeat("a ", 1492);
  Prepass p = run(names + "\n");
  ASSERT_TRUE(p.deep_point);
  EXPECT_EQ(*p.deep_point, 0u);
  EXPECT_FALSE(run(repeat("a ", 1491) + "\n").deep_point);
  EXPECT_FALSE(run("(" + names + ")\n").deep_point);  // only at the outer level
}

TEST(Prepass, TheTokenBudget) {
  std::string pairs = repeat("a,", 249998);
  EXPECT_EQ(end_of(pairs + "a,\n"), "reached");
  EXPECT_EQ(end_of(pairs + "a,a\n"), "too large");
}

}  // namespace
}  // namespace qv::report
