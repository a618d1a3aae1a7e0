#include "qv-sentinel/analyzer/lagged.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/testing_facts.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::facts_probe;

// The expression's Names in walk order, each followed by "*" when lagged.
std::string lagged_names(const sentinel_testing::FactsProbe& p) {
  NodeSet lagged = lagged_ids(p.facts, p.last());
  std::string out;
  pyast::Walk walk = p.last().walk();
  while (const pyast::Node* n = walk.next()) {
    if (auto id = n->name_id()) out += (out.empty() ? "" : " ") + std::string(*id) + (lagged.contains(n) ? "*" : "");
  }
  return out;
}

TEST(LaggedIds, ReceiversOfShiftsThatAreNotNegative) {
  struct Case { const char* src; const char* names; };
  for (auto c : {
           Case{"a.shift(1) + b", "b a*"},
           Case{"a.shift()", "a*"},
           Case{"a.shift(0)", "a*"},
           Case{"a.shift(n)", "n a*"},  // a period the facts cannot evaluate lags
           Case{"a.shift(-1)", "a"},
           Case{"a.shift(periods=-1)", "a"},
           Case{"a.shift(-k)", "a k"},
           Case{"a.shift(back)", "back a"},  // back = -3 below
           Case{"(a + b).shift(1)", "a* b*"},
           Case{"a.shift(1).shift(-1)", "a*"},  // the inner shift lags
           Case{"a.shift(-1).shift(1)", "a*"},  // the outer shift lags everything below it
           Case{"a[b.shift(1)]", "a b*"},
           Case{"a.shift(c.shift(1))", "a* c*"},  // the argument is not the receiver, but its own shift lags it
           Case{"a.shift(c)", "c a*"},
           Case{"np.roll(a, 1)", "a np"},
           Case{"shift(a, 1)", "shift a"},
           Case{"a.lag(1)", "a"},
       }) {
    auto p = facts_probe(std::string("back = -3\n") + c.src);
    EXPECT_EQ(lagged_names(p), c.names) << c.src;
  }
}

TEST(LaggedIds, TheShiftItselfIsNotLagged) {
  auto p = facts_probe("a.b.shift(1)");
  NodeSet lagged = lagged_ids(p.facts, p.last());
  const pyast::Node& call = p.last();
  const pyast::Node& attr = call.n("func");
  EXPECT_FALSE(lagged.contains(&call));
  EXPECT_FALSE(lagged.contains(&attr));
  EXPECT_TRUE(lagged.contains(&attr.n("value")));
  EXPECT_TRUE(lagged.contains(&attr.n("value").n("value")));
  EXPECT_EQ(lagged.size(), 2u);
}

TEST(LaggedIds, ALongChainOfShiftsLagsEachNodeOnce) {
  std::string src = "a";
  for (int i = 0; i < 2000; ++i) src += ".shift(1)";
  auto p = facts_probe(src);
  NodeSet lagged = lagged_ids(p.facts, p.last());
  // Below the outermost shift: 1,999 calls with their attributes and
  // constants, and the name a.
  EXPECT_EQ(lagged.size(), 1999u * 3 + 1);
}

}  // namespace
}  // namespace qv::analyzer
