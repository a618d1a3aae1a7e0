/*
 * Covers the scope walk, the reading of dict-shaped registries and the recording of bindings. Each
 * table-driven case parses a small source, runs one function and turns the resulting nodes into
 * short text labels, so whole results can be compared as lists of strings. The helpers label,
 * key_text, item_texts and binding_texts do that rendering.
 */
#include "qv-sentinel/facts/scope.h"

#include <gtest/gtest.h>

#include "qv-sentinel/parse_fixture.h"

namespace qv::facts {
namespace {

using pyast::Node;
using sentinel_testing::first_value;
using sentinel_testing::module_of;

// A node as its class name, with a Name's id.
std::string label(const Node* n) {
  std::string s(pyast::debug_text(n->kind));
  if (auto id = n->name_id()) s += " " + std::string(*id);
  return s;
}

// The three renderings keep the key kinds apart: ** for an item without a key, plain text for a
// keyword of a dict call, and the prefix expr for a key node of a dict display.
std::string key_text(const std::optional<Key>& k) {
  if (!k) return "**";
  if (auto* s = std::get_if<std::string>(&*k)) return *s;
  return "expr " + sentinel_testing::text_of(std::get<const Node*>(*k));
}

std::vector<std::string> item_texts(const std::vector<RegistryItem>& items) {
  std::vector<std::string> out;
  // The name is dereferenced unchecked, so the values in the registry cases must be plain names.
  for (const auto& it : items) out.push_back(key_text(it.key) + ": " + std::string(*it.value->name_id()));
  return out;
}

// Nested definitions appear as one label with nothing from inside them: for the decorated class,
// neither the decorator d nor the base B is listed. In f(a)(b) both calls start at the same
// column, and the outer one comes first.
TEST(ScopeNodes, SourceOrderWithoutNestedDefinitions) {
  struct Case { const char* src; std::vector<std::string> want; };
  for (const auto& c : std::vector<Case>{
           {"def f(): x = 1\n", {"FunctionDef"}},
           {"x = y.z\n", {"Assign", "Name x", "Attribute", "Name y"}},
           {"@d\nclass C(B):\n  a = 1\nq\n", {"ClassDef", "Expr", "Name q"}},
           {"f(a)(b)\n", {"Expr", "Call", "Call", "Name f", "Name a", "Name b"}},
           {"a = lambda p: p\n", {"arguments", "Assign", "Name a", "Lambda", "arg", "Name p"}},
           {"if a:\n  b\nelse:\n  c\n", {"If", "Name a", "Expr", "Name b", "Expr", "Name c"}},
       }) {
    auto m = module_of(c.src);
    std::vector<std::string> got;
    for (const Node* n : iter_scope_nodes(m->list("body"))) got.push_back(label(n));
    EXPECT_EQ(got, c.want) << c.src;
  }
}

TEST(ScopeNodes, NodesWithoutPositionComeFirst) {
  // A lambda's arguments node has no position.
  auto lam = module_of("lambda a, b: a\n");
  std::vector<std::string> got;
  for (const Node* n : iter_scope_nodes(lam->list("body"))) got.push_back(label(n));
  EXPECT_EQ(got, (std::vector<std::string>{"arguments", "Expr", "Lambda", "arg", "arg", "Name a"}));
}

TEST(Registries, ItemsOfDictsAndDictCalls) {
  struct Case { const char* src; bool some; std::vector<std::string> items; bool positional; };
  for (const auto& c : std::vector<Case>{
           {"{**base, 'a': f}", true, {"**: base", "expr Constant(value='a'): f"}, false},
           {"{}", true, {}, false},
           {"dict(a=f, **m)", true, {"a: f", "**: m"}, false},
           {"dict(base, a=f)", true, {"a: f"}, true},
           {"dict()", true, {}, false},
           {"x.dict(a=f)", false, {}, false},
           {"OrderedDict(a=f)", false, {}, false},
           {"[f, g]", false, {}, false},
           {"d", false, {}, false},
       }) {
    auto m = module_of(c.src);
    auto r = registry_items(first_value(*m));
    ASSERT_EQ(r.has_value(), c.some) << c.src;
    // Sources that are no registry end here, since there are no items to compare.
    if (!r) continue;
    EXPECT_EQ(item_texts(r->items), c.items) << c.src;
    EXPECT_EQ(r->has_positional, c.positional) << c.src;
  }
}

std::vector<std::string> binding_texts(const Bindings& b) {
  std::vector<std::string> out;
  for (const auto& e : b.entries()) {
    std::string s = e.name + ":";
    // An underscore stands for a binding recorded without a value.
    for (const Node* v : e.values) s += v ? " " + label(v) : " _";
    out.push_back(s);
  }
  return out;
}

// The second note of b joins the existing entry instead of opening a new one, so b stays ahead of
// a and holds two values.
TEST(Bindings, NoteKeepsFirstInsertionOrder) {
  auto m = module_of("x\ny\n");
  const Node& x = first_value(*m);
  Bindings b;
  note(b, "b", &x);
  note(b, "a", nullptr);
  note(b, "b", nullptr);
  EXPECT_EQ(binding_texts(b), (std::vector<std::string>{"b: Name x _", "a: _"}));
  ASSERT_NE(b.find("a"), nullptr);
  EXPECT_EQ(b.find("a")->values.size(), 1u);
  EXPECT_EQ(b.find("c"), nullptr);
}

// The expected lists follow the order in which note_params reads its groups: ordinary,
// keyword-only, positional-only, then the star parameters. That is why p comes after kw2 although
// it is written first.
TEST(Bindings, ParametersInTheirOrder) {
  struct Case { const char* src; std::vector<std::string> want; };
  for (const auto& c : std::vector<Case>{
           {"def f(p, /, a, b=1, *va, k, kw2=2, **kws): pass\n",
            {"a: _", "b: _", "k: _", "kw2: _", "p: _", "va: _", "kws: _"}},
           {"async def f(): pass\n", {}},
           {"lambda *, k: k\n", {"k: _"}},
           {"def f(a, a2, *, a3): pass\n", {"a: _", "a2: _", "a3: _"}},
       }) {
    auto m = module_of(c.src);
    const Node& stmt = *m->list("body")[0];
    // A lambda is wrapped in an expression statement, while a def is the statement itself, so only
    // the former needs unwrapping.
    const Node& def = stmt.kind == pyast::K::Expr ? stmt.n("value") : stmt;
    Bindings b;
    note_params(b, def);
    EXPECT_EQ(binding_texts(b), c.want) << c.src;
  }
}

// A Name has no args child, and asking for that required field throws instead of recording
// nothing.
TEST(Bindings, ParametersOfANodeWithoutArgumentsBreakTheTree) {
  auto m = module_of("x\n");
  Bindings b;
  EXPECT_THROW(note_params(b, first_value(*m)), pyast::InternalError);
}

}  // namespace
}  // namespace qv::facts
