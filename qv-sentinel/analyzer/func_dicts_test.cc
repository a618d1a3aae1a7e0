/*
 * Parses small Python modules, feeds their statements to Ctx and compares the record of one dict
 * with an expected text. feed chooses between note, note_items and note_seed by the form of each
 * statement, and text flattens a record so that a whole result fits on one line of a case table.
 * The list test needs no Ctx and checks merge_func_list alone.
 */
#include "qv-sentinel/analyzer/func_dicts.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/analyzer/keys_fixture.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using func_dict_bindings::Ctx;

using sentinel_testing::sorted_keys;

// "future|plain|opaque has_future" of a record.
std::string text(const DictRec& r) {
  // Empty sets leave their places empty, so an untouched record reads "||- -" and one with only
  // the future key a reads "a||- future".
  return sorted_keys(r.future_keys) + "|" + sorted_keys(r.plain_keys) + "|" + (r.opaque ? "opaque" : "-") + " " +
         (r.has_future ? "future" : "-");
}

// Feeds each statement of the module to the context as collect_future_funcs
// does: d = {...} or dict(...) as items, d[k] = v as one entry, d.update(v)
// and e = d as seeds.
void feed(Ctx& ctx, const Facts& facts, const pyast::Node& module) {
  // Statements of other kinds are passed over, and only the first target of an assignment is read.
  for (const auto& stmt : module.list("body")) {
    if (stmt->kind == pyast::K::Assign) {
      const pyast::Node& target = *stmt->list("targets")[0];
      const pyast::Node& value = stmt->n("value");
      if (auto name = target.name_id()) {
        // A value that registry_items can read goes in item by item; the positional argument of
        // dict(base, a=fut) arrives as the opaque flag.
        if (auto items = facts::registry_items(value)) ctx.note_items(*name, items->items, items->has_positional);
        else ctx.note_seed(*name, value);
      } else if (target.kind == pyast::K::Subscript) {
        auto key = facts.resolve_str_const(target.n("slice"));
        // A key that does not resolve is passed on as absent, as in d[k()] = fut. The subscripted
        // object has to be a bare name.
        ctx.note(*target.n("value").name_id(), key, value);
      }
    } else if (stmt->kind == pyast::K::Expr) {
      // An expression statement has to be a method call on a bare name with at least one argument;
      // the method's name is not looked at.
      const pyast::Node& call = stmt->n("value");
      const pyast::Node& func = call.n("func");
      ctx.note_seed(*func.n("value").name_id(), *call.list("args")[0]);
    }
  }
}

struct Case {
  const char* src;
  const char* dict;
  const char* rec;
};

// A future entry outlives a later plain one: d['b'] = clean after d['b'] = fut leaves b among the
// future keys. Under a key that does not resolve, a future value makes the record opaque, while a
// plain one changes nothing.
TEST(FuncDicts, RecordsOfDictsOfFunctions) {
  facts::TextSet future = {"fut", "fut2"};
  for (auto c : {
           Case{"d = {'a': fut, 'b': clean}\n", "d", "a|b|- future"},
           Case{"d = {'a': fut, 'b': clean}\nd['b'] = fut\n", "d", "a,b||- future"},
           Case{"d = {'a': fut, 'b': clean}\nd['b'] = fut\nd['b'] = clean\n", "d", "a,b||- future"},
           Case{"d = {}\nd[k()] = fut\n", "d", "||opaque future"},
           Case{"d = {}\nd[k()] = clean\n", "d", "||- -"},
           Case{"d = {'a': lambda: 1, 'b': f(x), 'c': 3}\n", "d", "||- -"},
           Case{"d = {'a': fut}\ne = d\n", "e", "a||opaque future"},
           Case{"d = {'a': fut}\ne = {**d, 'b': clean}\n", "e", "a|b|- future"},
           Case{"e = {**{'x': fut2}, 'y': clean}\n", "e", "x|y|- future"},  // a spread display's items
           Case{"d = dict(a=fut, b=clean)\n", "d", "a|b|- future"},
           Case{"d = dict(base, a=fut)\n", "d", "a||opaque future"},  // positional arguments: opaque
           Case{"d = {}\nd.update({'k': fut})\n", "d", "k||- future"},
           Case{"d = {}\nd.update(unknown)\n", "d", "||opaque -"},
           Case{"d = {**e}\ne = 1\n", "d", "||opaque -"},  // a spread that cannot be read
       }) {
    auto m = sentinel_testing::module_of(c.src);
    Facts facts;
    // Ctx keeps references to facts and future, so both have to outlive it. A new one for each
    // case keeps the records apart.
    Ctx ctx(facts, future);
    feed(ctx, facts, *m);
    auto it = ctx.recs().find(c.dict);
    // Ends the test before a missing record is dereferenced; a dict that gained no keys must still
    // have an empty record.
    ASSERT_NE(it, ctx.recs().end()) << c.src;
    EXPECT_EQ(text(it->second), c.rec) << c.src;
  }
}

TEST(FuncDicts, SpreadsThatReachThemselvesEndAtTheGuard) {
  // a = {**b}; b = {**a}: the facts know both as registries of one spread each.
  auto m = sentinel_testing::module_of("a = {**b}\nb = {**a}\nc = {**a, 'k': fut}\n");
  Facts facts;
  const auto& body = m->list("body");
  facts.registries.emplace("a", *facts::registry_items(body[0]->n("value")));
  facts.registries.emplace("b", *facts::registry_items(body[1]->n("value")));
  facts::TextSet future = {"fut"};
  Ctx ctx(facts, future);
  // Only c is noted, so a and b have no records in ctx and are reached through facts.registries.
  // Following a leads to b and back to a, which makes c opaque, yet its own key k is still
  // recorded.
  ctx.note_items("c", facts::registry_items(body[2]->n("value"))->items, false);
  EXPECT_EQ(text(ctx.recs().find("c")->second), "k||opaque future");
}

// KEY resolves to mom, so mom is the key recorded. The merge then offers mom and y as plain: mom
// stays future, y joins x, and has_future holds although other does not set it.
TEST(FuncDicts, KeysResolvedThroughConstants) {
  auto m = sentinel_testing::module_of("d = {KEY: fut, 'x': clean}\n");
  Facts facts;
  facts.str_consts.emplace("KEY", "mom");
  facts::TextSet future = {"fut"};
  Ctx ctx(facts, future);
  feed(ctx, facts, *m);
  EXPECT_EQ(text(ctx.recs().find("d")->second), "mom|x|- future");
  DictRec other;
  other.plain_keys = {"mom", "y"};
  other.opaque = true;
  ctx.merge_rec("d", other);
  EXPECT_EQ(text(ctx.recs().find("d")->second), "mom|x,y|opaque future");
}

TEST(FuncDicts, ListsOfFunctions) {
  FuncLists lists;
  merge_func_list(lists, "empty", {});
  EXPECT_FALSE(lists.contains("empty"));
  merge_func_list(lists, "fs", {"a", "b"});
  merge_func_list(lists, "fs", {"a"});
  ASSERT_TRUE(lists.contains("fs"));
  EXPECT_EQ(lists.find("fs")->second, (std::vector<std::string>{"a", "b", "a"}));
}

}  // namespace
}  // namespace qv::analyzer
