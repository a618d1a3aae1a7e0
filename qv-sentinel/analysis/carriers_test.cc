/*
 * Judges one-line expressions against a small hand-built set of tables, so the results do not
 * depend on the search that normally fills them. The facts are built anew from each snippet, while
 * functions, classes, lists and registries come from a fixture. Receiver classes and the set
 * lookup are tested on their own.
 */
#include "qv-sentinel/analysis/carriers.h"

#include <gtest/gtest.h>

#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::first_value;
using sentinel_testing::module_of;

// f future; g(fn, data) passes fn through; C with future m and self-returning
// fit, D(C) redefining m without the flag; REG with future key b, clean key a;
// the list fs holds f.
struct World {
  facts::TextSet future_funcs{"f"};
  OO oo;
  facts::TextMap<PassInfo> pass{{"g", PassInfo{{0}, {"fn"}}}};
  FuncLists lists{{"fs", {"f"}}};
  DictRecs regs;
  World() {
    // D lists its own m, which hides the future m it would otherwise take from C; that is why
    // self.m(x) is future with self in C and not in D.
    oo.defines = {{"C", {"m", "fit", "__call__"}}, {"D", {"m"}}};
    oo.bases = {{"D", {"C"}}};
    oo.future_methods = {{"C", {"m", "__call__"}}};
    oo.future_attrs = {{"C", {"fut"}}};
    oo.self_returning = {{"C", {"fit"}}};
    regs["REG"].future_keys = {"b"};
    regs["REG"].plain_keys = {"a"};
    regs["REG"].has_future = true;
  }
};

TEST(Carriers, ExprFuture) {
  World w;
  struct Case { const char* src; bool future; std::optional<std::string> self; };
  for (auto c : {
           Case{"close.shift(-1).shift(1)\n", true, {}}, Case{"f(x).shift(1)\n", false, {}}, Case{"f(x) + 1\n", true, {}},
           Case{"g(f, x)\n", true, {}}, Case{"g(x, f)\n", false, {}}, Case{"g(data=x, fn=f)\n", true, {}},
           Case{"g(*args, f)\n", false, {}},
           Case{"reduce(lambda a, h: h(a), [f, clean], df)\n", true, {}}, Case{"reduce(step, fs, df)\n", true, {}},
           Case{"df.pipe(f)\n", false, {}},
           Case{"REG['a'](x)\n", false, {}}, Case{"REG['c'](x)\n", true, {}}, Case{"REG[k](x)\n", true, {}},
           Case{"REG.get()(x)\n", true, {}},
           Case{"self.m(x)\n", true, "C"}, Case{"self.m(x)\n", false, "D"}, Case{"self.m(x)\n", false, {}},
           Case{"C().fit(x).m(y)\n", true, {}}, Case{"C()(x)\n", true, {}}, Case{"C().fut\n", true, {}},
           Case{"inst(x)\n", true, {}},  // an instance of C whose __call__ is future
           Case{"df['sig']\n", true, {}}, Case{"df[['sig']]\n", false, {}}, Case{"df.sig\n", false, {}},
           Case{"len(fut)\n", true, {}},  // exemptions belong to the scope flow
           Case{"fut.shift(1)\n", false, {}},
       }) {
    auto m = module_of(c.src);
    Facts facts = Facts::build(*m);
    // The record holds references, so the fixture, the facts and the tables must outlive it.
    FF ff{facts, w.oo, w.pass, w.lists, w.regs, w.future_funcs};
    // One plain name and one column key: df['sig'] matches the key, while df[['sig']] has a list
    // as its slice and df.sig is an attribute, so neither does.
    facts::TextSet future{"fut", col_key("sig")};
    facts::TextMap<std::string> instances{{"inst", "C"}};
    EXPECT_EQ(ff.expr_future(first_value(*m), future, c.self, instances), c.future) << c.src;
  }
}

TEST(Carriers, RecvClass) {
  World w;
  // A dash stands for no class found.
  struct Case { const char* src; const char* cls; };
  for (auto c : {Case{"self\n", "S"}, Case{"inst\n", "C"}, Case{"C\n", "C"}, Case{"C()\n", "C"},
                 Case{"C().fit(1)\n", "C"}, Case{"C().m(1)\n", "-"}, Case{"make()\n", "-"}, Case{"x\n", "-"}}) {
    auto m = module_of(c.src);
    Facts facts = Facts::build(*m);
    FF ff{facts, w.oo, w.pass, w.lists, w.regs, w.future_funcs};
    // S is not among the fixture's classes: self takes the class it is given without a lookup in
    // the class table.
    EXPECT_EQ(ff.recv_class(first_value(*m), std::string("S"), {{"inst", "C"}}).value_or("-"), c.cls) << c.src;
  }
}

TEST(Carriers, HasS) {
  facts::TextSet empty, some{"a"};
  EXPECT_FALSE(has_s(empty, "a"));
  EXPECT_FALSE(has_s(some, std::nullopt));
  EXPECT_TRUE(has_s(some, "a"));
}

}  // namespace
}  // namespace qv::analyzer
