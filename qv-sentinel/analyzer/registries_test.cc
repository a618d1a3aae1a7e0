/*
 * Replays short Python snippets into a Registries object and compares each resulting record,
 * printed as text, with an expected string. Scope owns the tables that Registries reads and the
 * scope it updates; bind feeds it statements in source order, and record turns what is stored for
 * a name into text. Two further tests call the merges directly, for sources that cannot be
 * followed exactly and for dicts that spread each other.
 */
#include "qv-sentinel/analyzer/registries.h"

#include <gtest/gtest.h>


#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/analyzer/keys_fixture.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using pyast::K;

using sentinel_testing::sorted_keys;

struct Scope {
  Facts facts;
  facts::TextSet future_funcs{"future_fn"};
  OO oo;
  facts::TextSet classes;
  facts::TextMap<std::string> factories;
  DictRecs dict_recs;
  FuncLists func_lists;
  facts::TextMap<PassInfo> passthrough;
  CallableScope scope;
  // Must stay below the members it names: they are initialised in declaration order, and this
  // initializer uses them.
  ModuleTables tables{facts, future_funcs, oo, classes, factories, dict_recs, func_lists, passthrough};

  // Reads the module's statements as the binding collection does: a dict
  // value bound to a name is described and stored (or its plain keys noted),
  // d[k] = v is one entry, d.update(v) a merge whose true result makes the
  // record opaque.
  void bind(const pyast::Node& module) {
    Registries regs(tables, scope);
    for (const auto& stmt : module.list("body")) {
      // Every expression statement is taken as a merge without checking the method's name, so a
      // snippet may only use calls on a plain name with at least one positional argument.
      if (stmt->kind == K::Expr) {
        const pyast::Node& call = stmt->n("value");
        std::string name(*call.n("func").n("value").name_id());
        if (regs.merge_registry_seed(name, *call.list("args")[0])) {
          // Uses find so that a failed merge creates no record: a name that has only noted keys
          // keeps them and is not marked.
          if (auto it = scope.registries.find(name); it != scope.registries.end()) it->second.opaque = true;
        }
        continue;
      }
      const pyast::Node& target = *stmt->list("targets")[0];
      const pyast::Node& value = stmt->n("value");
      if (target.kind == K::Subscript) {
        auto key = facts.resolve_str_const(target.n("slice"));
        regs.note_registry_entry(*target.n("value").name_id(), key, value);
        continue;
      }
      std::string name(*target.name_id());
      if (auto items = facts::registry_items(value)) {
        // Stored before the value is described, so that later statements can look up the dict by
        // name; binding the name again replaces its items.
        facts.registries.insert_or_assign(name, *items);
        facts::SpreadGuard guard;
        auto [info, has_future] = regs.registry_info_of_items_g(items->items, items->has_positional, guard);
        if (has_future) {
          scope.registries.insert_or_assign(name, std::move(info));
        } else {
          // Without a future item only the plain keys are kept, and info.opaque is dropped. The
          // index creates the entry even for {}, which is why an empty dict prints as "keys " and
          // not "none".
          scope.registry_keys[name].insert(info.plain_keys.begin(), info.plain_keys.end());
        }
      }
    }
  }

  // Prints future keys, a bar, then plain keys, so "a||opaque" is future key a, no plain keys and
  // an opaque record. A full record hides any keys noted for the same name.
  std::string record(std::string_view name) const {
    auto it = scope.registries.find(name);
    if (it == scope.registries.end()) {
      auto keys = scope.registry_keys.find(name);
      return keys == scope.registry_keys.end() ? "none" : "keys " + sorted_keys(keys->second);
    }
    return sorted_keys(it->second.future_keys) + "|" + sorted_keys(it->second.plain_keys) + (it->second.opaque ? "|opaque" : "");
  }
};

TEST(ScopeRegistries, RecordsOfAScope) {
  struct Case { const char* src; const char* name; const char* record; };
  for (auto c : {
           // A key once future stays future: storing plain_fn over reg['a'] still gives "a|".
           // Values that are no function, such as 3, leave no key at all.
           Case{"reg = {'mom': future_fn, 'mr': plain_fn}\n", "reg", "mom|mr"},
           Case{"reg = {'mr': plain_fn}\n", "reg", "keys mr"},
           Case{"reg = {'mr': plain_fn}\nreg['mom'] = future_fn\n", "reg", "mom|mr"},
           Case{"reg = {'a': plain_fn}\nreg[name_var] = future_fn\n", "reg", "|a|opaque"},
           Case{"reg = {}\nreg['a'] = future_fn\nreg['a'] = plain_fn\n", "reg", "a|"},
           Case{"reg = {'x': future_fn}\nreg['b'] = plain_fn\nreg['c'] = 3\n", "reg", "x|b"},
           Case{"reg = {'x': 1, 'y': f(a)}\n", "reg", "keys "},
           Case{"reg = {'a': future_fn}\nother = {**reg, 'b': plain_fn}\n", "other", "a|b"},
           Case{"reg = {'a': future_fn}\nnew = {}\nnew.update(reg)\n", "new", "a|"},
           Case{"reg = {'a': future_fn}\nnew = {}\nnew.update(unknown)\n", "new", "keys "},  // no record to mark
           Case{"new = {'p': plain_fn}\nnew.update({'f': future_fn})\n", "new", "f|p"},
           Case{"reg = dict(base, a=future_fn)\n", "reg", "a||opaque"},
       }) {
    Scope s;
    auto m = sentinel_testing::module_of(c.src);
    s.bind(*m);
    EXPECT_EQ(s.record(c.name), c.record) << c.src;
  }
}

TEST(ScopeRegistries, MergesThatCannotBeFollowed) {
  Scope s;
  s.scope.registries["loose"].future_keys = {"a"};  // a registry the module's facts do not know
  s.scope.registries["dark"].opaque = true;
  auto names = sentinel_testing::module_of("loose\ndark\nunknown\nknown\n");
  const auto& body = names->list("body");
  Registries regs(s.tables, s.scope);
  // A true result does not mean nothing was merged: key a arrives in r1. No opaque mark follows,
  // because setting it is left to the caller and this test does not do so.
  EXPECT_TRUE(regs.merge_registry_seed("r1", body[0]->n("value")));
  EXPECT_EQ(s.record("r1"), "a|");
  EXPECT_TRUE(regs.merge_registry_seed("r2", body[1]->n("value")));
  EXPECT_EQ(s.record("r2"), "||opaque");
  EXPECT_TRUE(regs.merge_registry_seed("r3", body[2]->n("value")));  // no items at all
  EXPECT_EQ(s.record("r3"), "none");
  auto known = sentinel_testing::module_of("known = {'a': future_fn, 'b': plain_fn}\n");
  s.bind(*known);
  EXPECT_FALSE(regs.merge_registry_seed("r4", body[3]->n("value")));  // copied exactly
  EXPECT_EQ(s.record("r4"), "a|b");
}

TEST(ScopeRegistries, SpreadCyclesEndAtTheGuard) {
  Scope s;
  auto m = sentinel_testing::module_of("a = {**b}\nb = {**a}\n");
  const auto& body = m->list("body");
  // Put into the facts directly, so both dicts are known before either is described and the spread
  // of b leads back to a.
  s.facts.registries.emplace("a", *facts::registry_items(body[0]->n("value")));
  s.facts.registries.emplace("b", *facts::registry_items(body[1]->n("value")));
  Registries regs(s.tables, s.scope);
  EXPECT_TRUE(regs.merge_registry_seed("c", *body[0]->list("targets")[0]));
  facts::SpreadGuard guard;
  // Passes false for opaque, so the opaque flag in the result can only come from following the
  // items.
  auto [info, has_future] = regs.registry_info_of_items_g(facts::registry_items(body[0]->n("value"))->items, false, guard);
  EXPECT_TRUE(info.opaque);
  EXPECT_FALSE(has_future);
}

}  // namespace
}  // namespace qv::analyzer
