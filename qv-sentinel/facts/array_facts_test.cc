/*
 * Checks the array and frame facts on small Python modules given as source text, from the bindings
 * read off the tree up to the settled facts. Most results are compared as text, so the exact
 * spelling of the node dumps is part of what is checked. The pass rule and the shortcut for
 * aliases are each run beside a slow reference that recomputes every name on every pass, and both
 * must end in the same state. Random modules come from a fixed seed, so a failure repeats.
 */
#include "qv-sentinel/facts/array_facts.h"

#include "qv-sentinel/facts/array_dumps.h"

#include <gtest/gtest.h>

#include "qv-sentinel/facts/fixpoint.h"
#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv {
namespace {

using sentinel_testing::array_facts_text;
using sentinel_testing::facts_probe;

// Writes the entries in table order, with a dash for a null value, so the expected texts fix the
// order of the names too.
std::string bindings_text(const facts::Bindings& b) {
  std::string out;
  for (const auto& e : b.entries()) {
    out += e.name + ":";
    for (const pyast::Node* v : e.values) out += " " + (v ? sentinel_testing::node_dump(*v) : std::string("-"));
    out += "; ";
  }
  return out;
}

// A dash marks a name bound without a plain value: starred or unequal unpacking, a call on the
// right, subscripts, loop variables, parameters and augmented assignments. Attribute targets,
// with, import and async for add no entry at all.
TEST(FactBindings, TargetsPairUp) {
  struct Case { const char* src; const char* want; };
  for (auto c : {
           Case{"a, b = x[1:], y", "a: Subscript(value=Name(id='x', ctx=Load()), slice=Slice(lower=Constant(value=1)), "
                                   "ctx=Load()); b: Name(id='y', ctx=Load()); "},
           Case{"[a, (b, c)] = (1, [2, 3])", "a: Constant(value=1); b: Constant(value=2); c: Constant(value=3); "},
           Case{"a, *b = v", "a: -; b: -; "},
           Case{"a, b = f()", "a: -; b: -; "},
           Case{"a, b = 1, *r", "a: -; b: -; "},
           Case{"a, b = 1, 2, 3", "a: -; b: -; "},
           Case{"df.col = v", ""},
           Case{"d[k] = v", "d: -; k: -; "},
           Case{"x = y = 1", "x: Constant(value=1); y: Constant(value=1); "},
           Case{"x += 1\nobj.a += 1", "x: -; "},
           Case{"x: int = 1\ny: int\nz.w: int = 2", "x: Constant(value=1); y: -; "},
           Case{"for i, j in z: pass\n[k for (k, m) in z]", "i: -; j: -; k: -; m: -; "},
           Case{"(n := 3)", "n: Constant(value=3); "},
           Case{"def f(a, /, b, *c, d, **e): pass", "b: -; d: -; a: -; c: -; e: -; "},
           Case{"with o as w: pass\nimport q\nasync def g():\n  async for h in z: pass", ""},
       }) {
    auto m = sentinel_testing::module_of(c.src);
    EXPECT_EQ(bindings_text(facts::fact_bindings(*m)), c.want) << c.src;
  }
}

TEST(ArrayFacts, BindingsThatDisagree) {
  // Two dumps differ: no array dump; the timelines agree on df.
  auto p = facts_probe("x = df['a']\nx = df['b']\ny = df.close\ny2 = df.close\ny2 += 1\n");
  EXPECT_FALSE(p.facts.array_dumps.contains("x"));
  EXPECT_EQ(p.facts.timelines.at("x"), "name:df");
  EXPECT_TRUE(p.facts.array_dumps.contains("y"));
  // y2 has a binding that is not a plain value, so it has none of the facts.
  EXPECT_FALSE(p.facts.plain_names.contains("y2"));
  EXPECT_FALSE(p.facts.array_dumps.contains("y2"));
  auto q = facts_probe("def f(a, b):\n  x = a['c']\n  x = b['c']\n");
  // The parameters a and b have no facts of their own, so the two subscripts lie on different
  // roots and even the timeline is not agreed.
  EXPECT_FALSE(q.facts.timelines.contains("x"));
}

// In the long module c and v share one dump, since .values drops out of it, and r = v[3:] has lost
// 3 rows from base v. Its wrapper e = pd.Series(r) takes the dump of r, but a new Series has a
// fresh index, so e is listed under erased with 3 and not under stripped. Both n and its alias m
// hold the data whose length was taken.
TEST(ArrayFacts, WholeModules) {
  struct Case { const char* src; const char* want; };
  for (auto c : {
           Case{"", "plain=[] dumps={} timelines={} lengths={} stripped=[] heads={} erased={} registries={}"},
           Case{"def f(x): pass\nfor i in x: pass\n",
                "plain=[] dumps={} timelines={} lengths={} stripped=[] heads={} erased={} registries={}"},
           Case{"px = pd.read_csv('p')\nc = px['close']\nv = c.values\nr = v[3:]\nn = len(c)\nm = n\ne = "
                "pd.Series(r)\n",
                "plain=['c', 'e', 'm', 'n', 'px', 'r', 'v'] dumps={'c': \"Subscript(value=Name(id='px', ctx=Load()), "
                "slice=Constant(value='close'), ctx=Load())\", 'e': \"Subscript(value=Name(id='v', ctx=Load()), "
                "slice=Slice(lower=Constant(value=3)), ctx=Load())\", 'm': \"Call(func=Name(id='len', ctx=Load()), "
                "args=[Name(id='c', ctx=Load())])\", 'n': \"Call(func=Name(id='len', ctx=Load()), args=[Name(id='c', "
                "ctx=Load())])\", 'px': \"Call(func=Attribute(value=Name(id='pd', ctx=Load()), attr='read_csv', "
                "ctx=Load()), args=[Constant(value='p')])\", 'r': \"Subscript(value=Name(id='v', ctx=Load()), "
                "slice=Slice(lower=Constant(value=3)), ctx=Load())\", 'v': \"Subscript(value=Name(id='px', ctx=Load()), "
                "slice=Constant(value='close'), ctx=Load())\"} timelines={'c': \"load:Call(func=Attribute(value=Name("
                "id='pd', ctx=Load()), attr='read_csv', ctx=Load()), args=[Constant(value='p')])\", 'px': "
                "\"load:Call(func=Attribute(value=Name(id='pd', ctx=Load()), attr='read_csv', ctx=Load()), "
                "args=[Constant(value='p')])\", 'r': \"load:Call(func=Attribute(value=Name(id='pd', ctx=Load()), "
                "attr='read_csv', ctx=Load()), args=[Constant(value='p')])\", 'v': \"load:Call(func=Attribute("
                "value=Name(id='pd', ctx=Load()), attr='read_csv', ctx=Load()), args=[Constant(value='p')])\"} "
                "lengths={'m': \"Subscript(value=Name(id='px', ctx=Load()), slice=Constant(value='close'), "
                "ctx=Load())\", 'n': \"Subscript(value=Name(id='px', ctx=Load()), slice=Constant(value='close'), "
                "ctx=Load())\"} stripped=['r', 'v'] heads={'e': (3, 'v'), 'r': (3, 'v')} erased={'e': (3, 'v')} "
                "registries={}"},
       }) {
    auto p = facts_probe(c.src);
    EXPECT_EQ(array_facts_text(p.facts), c.want) << c.src;
  }
}

TEST(ArrayFacts, ZipAppendRule) {
  // The list a has lost 5 leading rows while b[:-5] loses rows at the end only, so p carries 5 and
  // p - q takes the larger cut, 5.
  const char* loop = "a = df['x'][5:]\nb = df['x']\nout = []\nfor p, q in zip(a, b[:-5]):\n    out.append(p - q)\n";
  auto p = facts_probe(loop);
  EXPECT_EQ(sentinel_testing::offset_repr(p.facts.head_offsets.at("out")), "(5, 'df')");
  EXPECT_TRUE(p.facts.index_stripped.contains("out"));
  struct Case { const char* extra; };
  // Each added line breaks one condition: a second append, a second binding that is not empty, and
  // an empty list made by a call, which is no list display.
  for (auto c : {Case{"out.append(1)\n"}, Case{"out = [0]\n"}, Case{"out = list()\n"}}) {
    auto q = facts_probe(std::string(loop) + c.extra);
    EXPECT_FALSE(q.facts.head_offsets.contains("out")) << c.extra;
    EXPECT_FALSE(q.facts.index_stripped.contains("out")) << c.extra;
  }
  // A lone [0] in place of []; the appended value names no zipped variable;
  // the append has a keyword; the loop is async.
  for (const char* src : {
           "a = df['x'][5:]\nb = df['x']\nout = [0]\nfor p, q in zip(a, b[:-5]):\n    out.append(p - q)\n",
           "a = df['x'][5:]\nb = df['x']\nout = []\nfor p, q in zip(a, b[:-5]):\n    out.append(z)\n",
           "a = df['x'][5:]\nb = df['x']\nout = []\nfor p, q in zip(a, b[:-5]):\n    out.append(p, k=1)\n",
           "a = df['x'][5:]\nb = df['x']\nout = []\nfor p, q in zip(a, b[:-5]):\n    if p:\n        out.append(p)\n",
           "a = df['x'][5:]\nb = df['x']\nout = []\nasync def f():\n  async for p, q in zip(a, b[:-5]):\n"
           "    out.append(p)\n",
       }) {
    // In the module with the if, the append is not a direct statement of the loop body, the only
    // place the rule looks.
    auto q = facts_probe(src);
    EXPECT_FALSE(q.facts.head_offsets.contains("out")) << src;
  }
  // The offset is the largest collected, with the base of the first pair that has it.
  auto r = facts_probe("a = df['x'][2:]\nb = df['x'][7:]\nout = []\nfor p, q in zip(a, b):\n    out.append(p + q + p)\n");
  // Walking p + q + p meets the cuts 2, 7 and 2, and the later 2 does not replace the 7.
  EXPECT_EQ(sentinel_testing::offset_repr(r.facts.head_offsets.at("out")), "(7, 'df')");
}

TEST(ArrayFacts, InPlaceReset) {
  auto p = facts_probe("x = df['c'][4:]\nx.reset_index(drop=True, inplace=True)\n");
  EXPECT_EQ(sentinel_testing::offset_repr(p.facts.erased_offsets.at("x")), "(4, 'df')");
  // Each module misses one condition: drop is false, inplace is absent, the receiver is x.y, the
  // call is assigned rather than a statement of its own, or x has no head offset.
  for (const char* src : {"x = df['c'][4:]\nx.reset_index(drop=False, inplace=True)\n",
                          "x = df['c'][4:]\nx.reset_index(drop=True)\n", "x = df['c'][4:]\nx.y.reset_index(drop=1, inplace=1)\n",
                          "x = df['c'][4:]\ny = x.reset_index(drop=True, inplace=True)\n",
                          "y = df['c'][4:]\nx.reset_index(drop=True, inplace=True)\n"}) {
    auto q = facts_probe(src);
    EXPECT_FALSE(q.facts.erased_offsets.contains("x")) << src;
  }
}

TEST(ArrayFacts, Registries) {
  auto p = facts_probe("REG = {'a': f}\n");
  EXPECT_EQ(sentinel_testing::map_repr(p.facts.registries, sentinel_testing::registry_repr),
            "{'REG': ([(Constant(value='a'), Name(id='f', ctx=Load()))], False)}");
  // A keyword of dict() is kept under its text and a ** argument without a key, whereas the key of
  // a dict display above is kept as a node.
  auto q = facts_probe("REG = dict(base, a=f, **more)\n");
  EXPECT_EQ(sentinel_testing::map_repr(q.facts.registries, sentinel_testing::registry_repr),
            "{'REG': ([('a', Name(id='f', ctx=Load())), (None, Name(id='more', ctx=Load()))], True)}");
  // Each use changes REG, passes it to a call or binds the name again. REG['b'] = g and the
  // parameter of g count as bindings without a value, because all scopes share one table.
  for (const char* use : {"REG.update(x)", "REG.pop('a')", "register(REG)", "REG['b'] = g", "REG = {}", "f(k=REG)",
                          "REG.clear()", "REG.setdefault('a', g)", "REG.popitem()", "f(*[REG])", "def g(REG): pass"}) {
    auto r = facts_probe(std::string("REG = {'a': f}\n") + use + "\n");
    EXPECT_FALSE(r.facts.registries.contains("REG")) << use;
  }
  // These only read REG. The first two pass it to calls whose arguments are exempt from escaping;
  // the others pass no REG to a call.
  for (const char* use : {"dict(REG)", "other.update(REG)", "REG.get('a')", "REG['a']()", "x = REG"}) {
    auto r = facts_probe(std::string("REG = {'a': f}\n") + use + "\n");
    EXPECT_TRUE(r.facts.registries.contains("REG")) << use;
  }
  auto s = facts_probe("R = [f]\nD = d.copy()\n");
  EXPECT_TRUE(s.facts.registries.empty());
}

TEST(ArrayFacts, ChainsSettleAlongTheirLength) {
  // Each pass carries a fact one link further; nothing is lost at the end.
  std::string src = "a0 = df['c'].values[5:]\n";
  // Adding 1 moves no rows and brings back no index, so both facts survive every link. The module
  // has 602 names, so the cap of 603 passes leaves ample room for chains of 300 links.
  for (int i = 1; i <= 300; ++i) src += "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1\n";
  src += "b0 = pd.read_csv('p')\n";
  for (int i = 1; i <= 300; ++i) src += "b" + std::to_string(i) + " = b" + std::to_string(i - 1) + "\n";
  auto p = facts_probe(src);
  EXPECT_EQ(sentinel_testing::offset_repr(p.facts.head_offsets.at("a300")), "(5, 'df')");
  EXPECT_TRUE(p.facts.index_stripped.contains("a300"));
  EXPECT_EQ(p.facts.array_dumps.at("b300"), p.facts.array_dumps.at("b0"));
  EXPECT_EQ(p.facts.timelines.at("b300"), p.facts.timelines.at("b0"));
}

TEST(ArrayFacts, AliasCycleKeepsTheLastPass) {
  // a = b, b = a never settles: after n + 1 = 3 passes each holds the other's name.
  auto p = facts_probe("a = b\nb = a\n");
  // On pass 1 a holds Name b, on pass 2 it reads what b held, Name a, and on pass 3 Name b again.
  EXPECT_EQ(p.facts.array_dumps.at("a"), "Name(id='b', ctx=Load())");
  EXPECT_EQ(p.facts.array_dumps.at("b"), "Name(id='a', ctx=Load())");
  auto q = facts_probe("a = b\nb = c\nc = a\n");
  // Four passes: pass k gives a the name k links ahead (b, c, a, b).
  EXPECT_EQ(q.facts.array_dumps.at("a"), "Name(id='b', ctx=Load())");
  EXPECT_EQ(q.facts.array_dumps.at("c"), "Name(id='a', ctx=Load())");
}

// The fixpoint against the plain rule of recomputing every name on every pass.
TEST(Fixpoint, SameResultsAndPassesAsRecomputingAll) {
  // Also 5,000 names in chains of 20 links, some bound twice: passes that
  // long are computed in parts.
  std::string many;
  // The first 250 names are heads and v(k) names v(k - 250), which makes 5000 / 250 = 20 names to
  // a chain. Here v0 is bound to 0 and to 3 and has no fact, so v250 = v0 falls back on the dump
  // of the Name v0.
  for (int k = 0; k < 5000; ++k)
    many += "v" + std::to_string(k) + " = " + (k < 250 ? std::to_string(k % 7) : "v" + std::to_string(k - 250)) +
            (k % 97 == 0 ? "\nv" + std::to_string(k) + " = 3" : "") + "\n";
  for (std::string src : {"", "x = 1\n", "a = b\nb = a\n", "a = b\nb = c\nc = a\nd = a\ne = d\n",
                          "x = y\ny = z\nz = 3\nw = x\nw = z\n", "p = q\nq = p\nq = 1\n", "s = s\n",
                          many.c_str()}) {
    // The module must stay alive in m, since the bindings hold pointers to its nodes and the plain
    // names point into the bindings.
    auto m = sentinel_testing::module_of(src);
    facts::Bindings b = facts::fact_bindings(*m);
    facts::PlainNames plain(b);
    // A fact that copies the fact of a bound Name, else names its own value.
    auto fact = [](const facts::TextMap<std::string>& cur, const facts::PlainNames::Entry& e) {
      std::optional<std::string> first;
      for (const pyast::Node* v : *e.values) {
        std::string f = sentinel_testing::node_dump(*v);
        if (auto id = v->name_id(); id && cur.contains(*id)) f = cur.at(std::string(*id));
        if (first && *first != f) return std::optional<std::string>();
        first = f;
      }
      return first;
    };
    facts::TextMap<std::string> quick;
    std::size_t passes = facts::settle(plain, quick, [&](const auto& e) { return fact(quick, e); });
    facts::TextMap<std::string> slow;
    std::size_t slow_passes = 0;
    // The cap ends cycles that would swap their names forever. With no names at all it still lets
    // one pass run.
    while (slow_passes < plain.entries.size() + 1) {
      ++slow_passes;
      // A whole pass is built from the previous one before it replaces it, so the order of the
      // entries cannot affect the result.
      facts::TextMap<std::string> next;
      for (const auto& e : plain.entries)
        if (auto f = fact(slow, e)) next.emplace(std::string(e.name), *f);
      bool same = next == slow;
      slow = std::move(next);
      if (same) break;
    }
    EXPECT_EQ(quick, slow) << src.substr(0, 60);
    // The plain rule runs one more pass to see that nothing changed, except
    // when the cap stops it; an empty first pass is the only one either way.
    if (plain.entries.empty() || slow.empty()) {
      EXPECT_LE(passes, 1u) << src.substr(0, 60);
    } else {
      EXPECT_TRUE(passes == slow_passes || passes + 1 == slow_passes) << src.substr(0, 60);
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The array dumps against the plain pass rule (every name recomputed on
// every pass from norm_array_dump) on random modules of aliases, wrappers,
// cycles and names bound more than once.
TEST(ArrayDumps, SameAsRecomputingEveryName) {
  std::uint64_t seed = 19;
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so only the high 31 bits are
    // used.
    return (seed >> 33) % n;
  };
  // The bare alias stands four times among the eleven shapes to make alias chains common. In
  // df['{}'] the name lands inside a string, so the value mentions only df.
  const char* shapes[] = {"{}", "{}.values", "np.asarray({})", "{}.copy()", "df['{}']", "f({})", "{}[1:]",
                          "pd.Series({}).to_numpy()", "{}", "{}", "{}"};
  for (int round = 0; round < 600; ++round) {
    // Odd rounds have at most 9 names on up to 16 lines, even rounds at most 24 names on up to 48.
    int names = 1 + static_cast<int>(next(round % 2 ? 9 : 24));
    std::string src;
    int lines = 1 + static_cast<int>(next(round % 2 ? 16 : 48));
    // Every third module is mostly one chain, n(k) bound from n(k - 1).
    bool chain = round % 3 == 0;
    for (int k = 0; k < lines; ++k) {
      std::string target = "n" + std::to_string(chain && next(4) ? k % names : next(names));
      std::string other = next(6) == 0 ? "ext"
                          : chain && next(4) ? "n" + std::to_string((k + names - 1) % names)
                                             : "n" + std::to_string(next(names));
      std::string shape = shapes[next(std::size(shapes))];
      shape.replace(shape.find("{}"), 2, other);
      // One line in twenty is an augmented assignment, which takes its target out of the plain
      // names.
      src += next(20) == 0 ? target + " += 1\n" : target + " = " + shape + "\n";
    }
    auto m = sentinel_testing::module_of(src);
    Facts f;
    f.set_import_aliases(*m);
    facts::Bindings b = facts::fact_bindings(*m);
    facts::PlainNames plain(b);
    auto quick = facts::settled_array_dumps(f, plain);
    // f is passed above as const, so the copy starts with no array dumps. The lambda below must
    // ask slow and not f, because only slow's dumps grow from pass to pass.
    Facts slow = f;
    facts::settle(plain, slow.array_dumps, [&](const facts::PlainNames::Entry& e) {
      std::optional<std::string> first;
      for (const pyast::Node* v : *e.values) {
        std::string d = slow.norm_array_dump(*v);
        if (first && *first != d) return std::optional<std::string>();
        first = d;
      }
      return first;
    });
    ASSERT_EQ(sentinel_testing::map_repr(quick, [](const std::string& s) { return s; }),
              sentinel_testing::map_repr(slow.array_dumps, [](const std::string& s) { return s; }))
        << src;
  }
}

TEST(ArrayDumps, LongChainsOfAliases) {
  // Every alias takes the head's dump; a name bound to the chain's end and to
  // other data takes none, one bound to it and to the head's data takes the
  // head's dump; the cycle keeps the state of the capped last pass, n + 1 =
  // 50,006 passes, an even number.
  std::string src = "a0 = df['close']\n";
  // Recomputing each alias until the head reaches it would take about 50,000 * 50,000 / 2 = 1.25
  // billion dumps.
  for (int i = 1; i <= 50000; ++i) src += "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + "\n";
  src += "b = a50000\nb = df['open']\nd = a50000\nd = df['close']\nc0 = c1\nc1 = c0\n";
  auto p = facts_probe(src);
  EXPECT_EQ(p.facts.array_dumps.at("a50000"), p.facts.array_dumps.at("a0"));
  EXPECT_FALSE(p.facts.array_dumps.contains("b"));
  // The two bindings of d disagree until the head's dump has passed all 50,000 links, so d gains
  // its dump only near the end.
  EXPECT_EQ(p.facts.array_dumps.at("d"), p.facts.array_dumps.at("a0"));
  // Odd passes give c0 the name c1 and even passes its own name.
  EXPECT_EQ(p.facts.array_dumps.at("c0"), "Name(id='c0', ctx=Load())");
}

}  // namespace
}  // namespace qv
