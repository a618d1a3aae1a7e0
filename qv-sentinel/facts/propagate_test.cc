/*
 * Exercises constant propagation on parsed modules, through the functions that build whole maps
 * and through single lookups on a hand-made Ctx. The latter make the memo visible, so what is
 * remembered after a cut chain can be checked.
 */
#include "qv-sentinel/facts/propagate.h"

#include <gtest/gtest.h>

#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv {
namespace {

using sentinel_testing::module_of;
using sentinel_testing::num_text;

TEST(ConstantPropagation, LongChainsNeedNoDeepStack) {
  // 100,000 aliases resolved on an ordinary thread's stack.
  std::string src = "a0 = -7\n";
  // Each alias flips the sign of the one before, so even indexes hold -7 and odd ones 7.
  for (int i = 1; i <= 100000; ++i) src += "a" + std::to_string(i) + " = -a" + std::to_string(i - 1) + "\n";
  auto m = module_of(src);
  auto nums = facts::numeric_const_names(*m);
  ASSERT_EQ(nums.size(), 100001u);
  EXPECT_EQ(num_text(nums.at("a100000")), "int -7");
  EXPECT_EQ(num_text(nums.at("a99999")), "int 7");
}

TEST(ConstantPropagation, LookupsCutCyclesByTheNamesBeingLookedUp) {
  auto m = module_of("a = b\nb = 3\nc = -c\n");
  facts::Bindings b = facts::const_bindings(*m);
  // ctx refers to b and keeps its memo from call to call, so the order of the checks below
  // matters.
  propagate::Ctx<num::PyNum> ctx{b, {}, facts::num_const,
                                 [](const num::PyNum& x, const num::PyNum& y) {
                                   return num::PyNum::py_cmp(x, y) == num::Ordering::Equal;
                                 },
                                 num::PyNum::neg};
  // b is being looked up already: a's chain is cut and nothing is memoised for b.
  EXPECT_EQ(num_text(propagate::lookup(ctx, "a", {"b"})), "-");
  EXPECT_FALSE(ctx.memo.contains("b"));
  EXPECT_TRUE(ctx.memo.contains("a"));
  // Nothing was stored for b above, so this fresh lookup still reaches 3.
  EXPECT_EQ(num_text(propagate::lookup(ctx, "b", {})), "int 3");
  // c is bound only to its own negation, a cycle of one name.
  EXPECT_EQ(num_text(propagate::lookup(ctx, "c", {})), "-");
  EXPECT_EQ(num_text(propagate::lookup(ctx, "unbound", {})), "-");
  EXPECT_FALSE(ctx.memo.contains("unbound"));
  auto e = module_of("-(-b)\n-a\n~b\n");
  const auto& body = e->list("body");
  EXPECT_EQ(num_text(propagate::resolve(ctx, &body[0]->n("value"), {})), "int 3");
  EXPECT_EQ(num_text(propagate::resolve(ctx, &body[1]->n("value"), {})), "-");  // a was memoised as none
  EXPECT_EQ(num_text(propagate::resolve(ctx, &body[2]->n("value"), {})), "-");
  EXPECT_EQ(num_text(propagate::resolve(ctx, nullptr, {})), "-");
}

TEST(ConstantPropagation, TextsHaveNoNegation) {
  auto m = module_of("s = 'x'\nt = -s\nu = s\n");
  // t gets no text, which leaves s and u.
  auto texts = facts::string_const_names(*m);
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts.at("u"), "x");
}

TEST(ConstantPropagation, Walkers) {
  auto m = module_of("f('a', [b'c', 'd'], {'e': x.y['g']}, h=f'{z}i')\n");
  const pyast::Node& call = m->list("body")[0]->n("value");
  // The bytes literal is passed over, while the plain part of the f-string counts as a text.
  std::vector<std::string> want = {"a", "d", "e", "g", "i"};
  EXPECT_EQ(facts::string_constants(call), want);
  facts::Bindings b;
  facts::note_names_in(b, call);
  std::string names;
  // A "!" would mark an entry that holds anything but a single null. The attribute y and the
  // keyword h are not Name nodes, so they do not appear.
  for (const auto& e : b.entries()) names += e.name + (e.values == std::vector<const pyast::Node*>{nullptr} ? " " : "! ");
  EXPECT_EQ(names, "f x z ");
}

}  // namespace
}  // namespace qv
