/*
 * Checks which names of an expression remain once the exempt nodes are taken out, and what an
 * assignment target marks. Both tests turn the outcome into text and compare it with the expected
 * string for a short Python snippet.
 */
#include "qv-sentinel/analysis/entry_targets.h"

#include <gtest/gtest.h>

#include "qv-sentinel/dump.h"
#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer::entry_flow {
namespace {

using sentinel_testing::first_value;
using sentinel_testing::module_of;

// The names of the expression's walk that are not exempt, in walk order.
std::string free_names(const char* src) {
  auto m = module_of(src);
  Facts facts = Facts::build(*m);
  const pyast::Node& e = first_value(*m);
  auto exempt = exempt_ids(facts, e);
  std::string out;
  pyast::Walk walk = e.walk();
  while (const pyast::Node* n = walk.next())
    if (auto id = n->name_id(); id && !exempt.contains(n)) out += (out.empty() ? "" : " ") + std::string(*id);
  return out;
}

TEST(ExemptIds, WhatDoesNotFlow) {
  struct Case { const char* src; const char* names; };
  // The callee of an exempt call can remain: len and np stay because the arguments alone are
  // exempt, while model.fit(X, y) disappears whole. In the sum of attributes the one fut left
  // comes from .values, which is not in the metadata list.
  for (auto c : {
           Case{"len(close.shift(-1))\n", "len"}, Case{"model.fit(X, y)\n", ""},
           Case{"cross_val_predict(m, X, y)\n", "cross_val_predict m X"},
           Case{"cross_val_predict(m, X, y=t)\n", "cross_val_predict m X"},
           Case{"Dataset(X, label=y)\n", "Dataset X"},
           Case{"fut.shape + fut.index + fut.columns + fut.values\n", "fut"},
           Case{"fut.isna()\n", ""}, Case{"fut.shift(1)\n", ""}, Case{"fut.shift(-1)\n", "fut"},
           Case{"np.polyfit(x, y, 1)\n", "np"},
       }) {
    EXPECT_EQ(free_names(c.src), c.names) << c.src;
  }
}

TEST(BindTarget, WhatATargetMarks) {
  struct Case { const char* src; const char* names; const char* cols; };
  // A starred element and an attribute target mark nothing, so c and obj are absent; df.x[0] has
  // no text key and falls back to its root name, df.
  for (auto c : {Case{"a, df['c'] = v\n", "['a']", "['c']"}, Case{"df[i] = v\n", "['df']", "[]"},
                 Case{"obj.attr = v\n", "[]", "[]"}, Case{"[a, (b, *c)] = v\n", "['a', 'b']", "[]"},
                 Case{"df.x[0] = v\n", "['df']", "[]"}}) {
    auto m = module_of(c.src);
    facts::TextSet names, cols;
    bind_target(*m->list("body").at(0)->list("targets").at(0), names, cols);
    EXPECT_EQ(sentinel_testing::set_repr(names), c.names) << c.src;
    EXPECT_EQ(sentinel_testing::set_repr(cols), c.cols) << c.src;
  }
}

}  // namespace
}  // namespace qv::analyzer::entry_flow
