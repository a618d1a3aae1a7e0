/*
 * Checks the module-wide passes on parsed snippets: the identifiers gathered, the order in which
 * Facts::build fills its facts, and the searches that look for a hit anywhere inside an
 * expression.
 */
#include "qv-sentinel/facts/module_facts.h"

#include <gtest/gtest.h>

#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv {
namespace {

using sentinel_testing::facts_probe;
using sentinel_testing::views_repr;

TEST(ModuleFacts, Identifiers) {
  auto m = sentinel_testing::module_of("def f(x, *, k=1): return g(y=x).z\n");
  EXPECT_EQ(views_repr(facts::module_identifiers(*m)), "['f', 'g', 'k', 'x', 'y', 'z']");
  auto n = sentinel_testing::module_of("import a.b as c, d.e\nclass K: pass\nf(**kw)\nlambda *v, **w: 0\n");
  // The alias "c" stands in for a.b, while d.e stays whole. "kw" comes from the Name below the **
  // keyword, which has no name of its own.
  EXPECT_EQ(views_repr(facts::module_identifiers(*n)), "['K', 'c', 'd.e', 'f', 'kw', 'v', 'w']");
}

TEST(ModuleFacts, ArrayFactsSeeTheImports) {
  // The aliases are in place before the array facts: xp.asarray strips the index.
  auto p = facts_probe("import numpy as xp\nv = xp.asarray(s)\n");
  EXPECT_TRUE(p.facts.index_stripped.contains("v"));
  // Without the import, xp is no numpy alias and the same call strips nothing.
  auto q = facts_probe("v = xp.asarray(s)\n");
  EXPECT_FALSE(q.facts.index_stripped.contains("v"));
}

TEST(ModuleFacts, ContainsWalkers) {
  // The hits sit inside outer calls, so a search that looked only at the top node would miss them.
  // Statement 0 binds N, which makes shift(-N) negative through the recorded constant.
  auto p = facts_probe("N = 2\nf(df.shift(-N) + 1)\nf(df.shift(N))\nf(g(pd.Series(x[5:].values, index=x.index[:-5])))\n"
                       "f(pd.Series(x[:-5].values, index=x.index[5:]))\nh(s[::-1].rolling(3).sum()[::-1])\n"
                       "h(r.rolling(3).sum()[::-1])\nh(df.sort_values('a', ascending=False).rolling(2).sum())\n"
                       "h(df.sort_values('a').rolling(2).sum())\n");
  const auto& body = p.module->list("body");
  auto at = [&](std::size_t i) -> const pyast::Node& { return body[i]->n("value"); };
  EXPECT_TRUE(p.facts.contains_negative_shift(at(1)));
  EXPECT_FALSE(p.facts.contains_negative_shift(at(2)));
  EXPECT_TRUE(p.facts.contains_slice_realign(at(3)));
  EXPECT_FALSE(p.facts.contains_slice_realign(at(4)));
  facts::TextSet none, reversed{"r"};
  EXPECT_TRUE(p.facts.contains_reversed_window(at(5), none));
  EXPECT_FALSE(p.facts.contains_reversed_window(at(6), none));
  // The expression is the one just rejected; only the set of reversed names has changed.
  EXPECT_TRUE(p.facts.contains_reversed_window(at(6), reversed));
  EXPECT_TRUE(p.facts.contains_reversed_window(at(7), none));
  EXPECT_FALSE(p.facts.contains_reversed_window(at(8), none));
}

}  // namespace
}  // namespace qv
