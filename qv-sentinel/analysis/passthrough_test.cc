/*
 * Checks the pass-through search on parsed Python snippets. Most expectations compare a sorted
 * text form of the records, built by records from the module's facts and its plain functions. The
 * long chain and the cancelled search call param_passthrough directly, as they look at the map's
 * size or need a token.
 */
#include "qv-sentinel/analysis/passthrough.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::module_of;

// Supplies the list param_passthrough expects: definitions in walk order, which fixes the order in
// which definitions of one name are folded, minus those directly in a class body.
std::vector<const pyast::Node*> plain_functions(const pyast::Node& module) {
  std::unordered_set<const pyast::Node*> methods;
  facts::WalkOrder nodes = facts::walk_order(module);
  for (const pyast::Node* n : nodes)
    if (n->kind == pyast::K::ClassDef)
      for (const auto& s : n->list("body")) methods.insert(s.get());
  std::vector<const pyast::Node*> out;
  for (const pyast::Node* n : nodes)
    if ((n->kind == pyast::K::FunctionDef || n->kind == pyast::K::AsyncFunctionDef) && !methods.contains(n))
      out.push_back(n);
  return out;
}

// "name(params) through [..]" per record, by name.
std::string records(const std::string& src) {
  // The module is kept in a local because the facts borrow its nodes.
  auto m = module_of(src);
  Facts facts = Facts::build(*m);
  auto map = param_passthrough(facts, plain_functions(*m));
  std::vector<std::string> out;
  for (const auto& [name, rec] : map) {
    std::string params;
    for (const auto& p : rec.params) params += (params.empty() ? "" : ",") + p;
    out.push_back(name + "(" + params + ") " + sentinel_testing::set_repr(rec.through));
  }
  // Sorted so that the expected text does not depend on the map's own order.
  std::sort(out.begin(), out.end());
  std::string text;
  for (const auto& r : out) text += (text.empty() ? "" : "; ") + r;
  return text;
}

TEST(ParamPassthrough, Records) {
  // An empty text means no record at all. With *args in the signature the list shows fn alone,
  // since starred parameters are not named; a keyword-only k is listed last. The pairs of equal
  // names show that order matters: a definition passing nothing is ignored before the first match
  // but ends the name after it.
  struct Case { const char* src; const char* records; };
  for (auto c : {
           Case{"def apply(fn, df): return fn(df)\n", "apply(fn,df) ['fn']"},
           Case{"def apply(fn, df):\n    out = fn(df)\n    return out\n", "apply(fn,df) ['fn']"},
           Case{"def apply(fn, df): return fn(df).shift(1)\n", ""},  // lagged
           Case{"def apply(fn, df): return fn(df).shift(-1)\n", "apply(fn,df) ['fn']"},
           Case{"def apply(fn, df):\n    fn = wrap(fn)\n    return fn(df)\n", ""},  // rebound
           Case{"def apply(fn, *args): return fn(*args)\n", "apply(fn) ['fn']"},
           Case{"def run(a, b): return a(b) + b(a)\n", "run(a,b) ['a', 'b']"},
           Case{"def apply(fn, df): return fn(df)\ndef apply(fn, df): return df\n", ""},
           Case{"def apply(fn, df): return df\ndef apply(fn, df): return fn(df)\n", "apply(fn,df) ['fn']"},
           Case{"def apply(fn, df): return fn(df)\ndef apply(f, df): return f(df)\n", ""},
           Case{"class C:\n    def apply(self, fn, df): return fn(df)\n", ""},
           Case{"def f(fn, x):\n    z = y + 1\n    y = fn(x)\n    return z\n", "f(fn,x) ['fn']"},  // one backward link
           Case{"def f(fn, x):\n    w = z\n    z = y\n    y = fn(x)\n    return w\n", ""},  // two are not followed
           Case{"def f(fn, x, *, k):\n    return k(x)\n", "f(fn,x,k) ['k']"},
       }) {
    EXPECT_EQ(records(c.src), c.records) << c.src;
  }
}

TEST(ParamPassthrough, ThroughOtherPassThroughFunctions) {
  EXPECT_EQ(records("def outer(fn, df): return apply(fn, df)\ndef apply(fn, df): return fn(df)\n"),
            "apply(fn,df) ['fn']; outer(fn,df) ['fn']");
  // Keywords are matched by name, so writing them in the other order than apply's parameters
  // changes nothing.
  EXPECT_EQ(records("def outer(fn, df): return apply(df=df, fn=fn)\ndef apply(fn, df): return fn(df)\n"),
            "apply(fn,df) ['fn']; outer(fn,df) ['fn']");
  // df stands where apply calls its function: outer passes df through.
  EXPECT_EQ(records("def outer(fn, df): return apply(df, fn)\ndef apply(fn, df): return fn(df)\n"),
            "apply(fn,df) ['fn']; outer(fn,df) ['df']");
  // A long chain written last link first: one link per pass, every link found.
  std::string chain;
  const int n = 300;
  // Each function stands above the one it calls, so p0 gets its record in the first pass and p300
  // in the 301st. The limit for 301 functions is 303 passes.
  for (int i = n; i > 0; --i) chain += "def p" + std::to_string(i) + "(fn, d): return p" + std::to_string(i - 1) + "(fn, d)\n";
  chain += "def p0(fn, d): return fn(d)\n";
  auto m = module_of(chain);
  Facts facts = Facts::build(*m);
  auto map = param_passthrough(facts, plain_functions(*m));
  // p0 to p300 make 301 records; a search that gave up early would leave the high numbers out.
  EXPECT_EQ(map.size(), static_cast<std::size_t>(n + 1));
  EXPECT_TRUE(map.contains("p" + std::to_string(n)));
}

// The token is cancelled before the call, and the loop tests it ahead of its first pass, so even a
// function that would match in that pass is absent.
TEST(ParamPassthrough, ACancelledSearchStopsAtOnce) {
  auto m = module_of("def apply(fn, df): return fn(df)\n");
  Facts facts = Facts::build(*m);
  sys::CancelToken token;
  token.cancel();
  EXPECT_TRUE(param_passthrough(facts, plain_functions(*m), &token).empty());
}

}  // namespace
}  // namespace qv::analyzer
