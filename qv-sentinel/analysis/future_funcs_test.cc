/*
 * Feeds small Python sources, held as strings, to the search for future-returning callables and
 * compares the resulting tables with expected text. One helper parses a source, builds Facts over
 * the tree and runs the search, so the first tests differ in their source and in the table they
 * read. They go from plain function names through the class model to dicts of functions. The last
 * two tests look at the iteration itself: long chains of calls, and a token cancelled before the
 * search begins.
 */
#include "qv-sentinel/analysis/future_funcs.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::map_repr;
using sentinel_testing::module_of;
using sentinel_testing::set_repr;

// Keeps the parsed tree alive while a test reads the tables. The Facts built over it is local to
// found() and is already gone by then.
struct Found {
  pyast::NodePtr module;
  FutureFuncs f;
};

Found found(const std::string& src) {
  Found out{module_of(src), {}};
  Facts facts = Facts::build(*out.module);
  out.f = collect_future_funcs(facts);
  return out;
}

// The temporary Found lasts until the end of the return expression, so set_repr has copied the
// names into its string before the tree is freed.
std::string funcs(const std::string& src) { return set_repr(found(src).f.future_funcs); }

TEST(FutureFuncs, PlainFunctions) {
  // In the partial cases the position matters: apply calls its first parameter, so partial(apply,
  // lead) is future, while partial(apply, x, lead) binds lead to the data parameter and is not. In
  // the last case the dict does hold lead, but f reads key 'b', which is calm, so f stays out.
  struct Case { const char* src; const char* funcs; };
  // Expected names are in alphabetical order, not source order: the first REG case defines lead
  // before f and still expects ['f', 'lead'].
  for (auto c : {
           Case{"x = 1\n", "[]"},
           Case{"def f(s): return s.shift(-1)\n", "['f']"},
           Case{"def f(s): return s.shift(-1).shift(1)\n", "['f']"},  // the negative shift stays
           Case{"def f(s): return g(s).shift(1)\ndef g(s): return s.shift(-1)\n", "['g']"},  // lagged call
           Case{"def f(s):\n    a = s.shift(-1)\n    b = a + 1\n    return b\n", "['f']"},
           Case{"def f(s):\n    b = a + 1\n    a = s.shift(-1)\n    return b\n", "['f']"},  // the second pass
           Case{"def f(s): return s.shift(-1)\ndef f(s): return s\n", "[]"},  // every definition must be future
           Case{"def f(df):\n    df['sig'] = df.close.shift(-1)\n    return out['sig']\n", "['f']"},  // any object's column
           Case{"def f(s, g=lead): return g(s)\ndef lead(s): return s.shift(-1)\n", "['f', 'lead']"},
           Case{"def f(s, *, a=None, g=lead): return g(s)\ndef lead(s): return s.shift(-1)\n", "['f', 'lead']"},
           Case{"def make(): return lead\ndef lead(s): return s.shift(-1)\nsig = make()\n", "['lead', 'sig']"},
           Case{"def make():\n    if x:\n        return\n    return lead\ndef lead(s): return s.shift(-1)\nsig = make()\n",
                "['lead', 'sig']"},  // a bare return does not spoil a factory
           Case{"def make():\n    if x:\n        return g()\n    return lead\ndef lead(s): return s.shift(-1)\nsig = make()\n",
                "['lead']"},
           Case{"def lead(s): return s.shift(-1)\np = partial(lead, 1)\nq = partial(obj.lead)\n", "['lead', 'p']"},
           Case{"def apply(fn, d): return fn(d)\ndef lead(s): return s.shift(-1)\np = functools.partial(apply, lead)\n",
                "['lead', 'p']"},
           Case{"def apply(fn, d): return fn(d)\ndef lead(s): return s.shift(-1)\np = partial(apply, x, lead)\n",
                "['lead']"},
           Case{"REG = {'a': lead}\ndef lead(s): return s.shift(-1)\ndef f(s): return REG['a'](s)\n", "['f', 'lead']"},
           Case{"REG = {'a': lead, 'b': calm}\ndef lead(s): return s.shift(-1)\ndef calm(s): return s\n"
                "def f(s): return REG['b'](s)\n", "['lead']"},
       }) {
    // The source is streamed into the message because the loop shares one line number; EXPECT lets
    // the remaining cases run after a mismatch.
    EXPECT_EQ(funcs(c.src), c.funcs) << c.src;
  }
}

TEST(FutureFuncs, ClassModel) {
  // B overrides lead with a harmless version, so B.call, which goes through self.lead, must not
  // inherit A's verdict.
  Found a = found(
      "class A:\n    def lead(self, s):\n        self.fut = s.shift(-1)\n        return s.shift(-1)\n"
      "    def fit(self, s):\n        return self\n    def attr(self):\n        return self.fut\n"
      "class B(A, mixins.M):\n    def lead(self, s):\n        return s\n    def call(self, s):\n        return self.lead(s)\n"
      "def f(s):\n    self.x = s.shift(-1)\n    return 1\n");
  // attr gets its verdict at second hand: lead stores the shifted series in self.fut, and attr
  // returns that attribute.
  EXPECT_EQ(map_repr(a.f.oo.future_methods, set_repr), "{'A': ['attr', 'lead']}");
  EXPECT_EQ(map_repr(a.f.oo.future_attrs, set_repr), "{'A': ['fut']}");  // not from the plain function
  EXPECT_EQ(map_repr(a.f.oo.self_returning, set_repr), "{'A': ['fit']}");
  // The dotted base mixins.M is left out of the list; the plain name A is kept.
  EXPECT_EQ(a.f.oo.bases.find("B")->second, (std::vector<std::string>{"A"}));

  Found b = found("class C:\n    def m(self): pass\nclass C(D):\n    def n(self): pass\n");
  EXPECT_EQ(map_repr(b.f.oo.defines, set_repr), "{'C': ['m', 'n']}");  // same-named classes pool methods
  EXPECT_EQ(b.f.oo.bases.find("C")->second, (std::vector<std::string>{"D"}));  // the later base list

  Found c = found("class Outer:\n    class Inner:\n        def lead(self, s):\n            return s.shift(-1)\n"
                  "    def m(self):\n        def helper(s):\n            return s.shift(-1)\n        return 1\n");
  // A nested class is keyed by its own name, and Outer gets no entry because m returns 1 whatever
  // its helper does.
  EXPECT_EQ(map_repr(c.f.oo.future_methods, set_repr), "{'Inner': ['lead']}");
  EXPECT_EQ(set_repr(c.f.future_funcs), "['helper']");  // a function in a method is plain

  // f is found through the local m, bound to an instance of M. In g the chain breaks at fit, which
  // M does not define, so the sig after it is not resolved.
  Found d = found("class M:\n    def sig(self, s):\n        return s.shift(-1)\n"
                  "def f(s):\n    m = M()\n    return m.sig(s)\ndef g(s):\n    return M().fit(s).sig(s)\n");
  EXPECT_EQ(set_repr(d.f.future_funcs), "['f']");  // fit does not return self here
}

TEST(FutureFuncs, Registries) {
  Found a = found("def lead(s): return s.shift(-1)\ndef calm(s): return s\nREG = {'a': lead, 'b': calm}\nPLAIN = {'c': calm}\n"
                  "REG['d'] = lead\nREG.update(e=lead)\nREG |= other\n");
  // PLAIN holds just calm and so is dropped. This is an ASSERT because the next line dereferences
  // the result of find, which would be the end iterator if REG were absent.
  ASSERT_EQ(a.f.registries.size(), 1u);
  const DictRec& r = a.f.registries.find("REG")->second;
  // One key comes from each way of filling the dict: 'a' from the literal, 'd' from the subscript
  // assignment, 'e' from the keyword of update.
  EXPECT_EQ(set_repr(r.future_keys), "['a', 'd', 'e']");
  EXPECT_EQ(set_repr(r.plain_keys), "['b']");
  EXPECT_TRUE(r.opaque);  // merged from a value it cannot list
}

TEST(FutureFuncs, LongChainsAreFollowedToTheEnd) {
  // Written first link first: each iteration finds one more link.
  std::string src;
  const int n = 400;
  // f400 calls f399 and so on down to f0, the one function that shifts. Each caller stands above
  // its callee, so a fixed small cap on iterations would leave the top of the chain without a
  // verdict.
  for (int i = n; i > 0; --i) src += "def f" + std::to_string(i) + "(x):\n    return f" + std::to_string(i - 1) + "(x)\n";
  src += "def f0(x):\n    return x.shift(-1)\n";
  src += "class C0:\n    def m(self, x):\n        return x.shift(-1)\n";
  // Each class both inherits from the one before and overrides m with a call on a fresh instance
  // of it, so the verdict has to pass through 50 method calls.
  for (int i = 1; i <= 50; ++i)
    src += "class C" + std::to_string(i) + "(C" + std::to_string(i - 1) + "):\n    def m(self, x):\n        return C" +
           std::to_string(i - 1) + "().m(x)\n";
  Found a = found(src);
  // f0 to f400 make 401 functions; below, C0 to C50 make 51 classes.
  EXPECT_EQ(a.f.future_funcs.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(a.f.oo.future_methods.size(), 51u);
}

TEST(FutureFuncs, ACancelledSearchStopsAtOnce) {
  auto m = module_of("def f(s): return s.shift(-1)\n");
  Facts facts = Facts::build(*m);
  sys::CancelToken token;
  // Cancelled before the call, so even f, which would be found in the first pass, must be missing.
  token.cancel();
  EXPECT_TRUE(collect_future_funcs(facts, &token).future_funcs.empty());
}

}  // namespace
}  // namespace qv::analyzer
