/*
 * Runs the lookups of Facts on short Python snippets and compares each answer, turned into text,
 * with an expected string. The Facts are filled by hand instead of by Facts::build, so a failure
 * here points at a lookup and not at the passes that gather the facts. A missing answer is written
 * as "-" or "none", which lets hits and misses share one table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv {
namespace {

using pyast::Node;
using sentinel_testing::first_value;
using sentinel_testing::module_of;
using sentinel_testing::num_text;

// Keys are the local names a module would use. The float under "zero" lets a negated name show its
// sign, and "r" differs from the imported name "roll" so that mixing up the two is caught.
Facts constants_facts() {
  Facts f;
  f.num_consts.emplace("window", num::PyNum(num::BigInt(20)));
  f.num_consts.emplace("zero", num::PyNum(0.0));
  f.str_consts.emplace("col", "close");
  f.from_imports.emplace("r", facts::ImportedName{"numpy", "roll"});
  f.from_imports.emplace("concat", facts::ImportedName{"pandas", "concat"});
  return f;
}

TEST(FactsLookups, StaticNumbers) {
  Facts f = constants_facts();
  struct Case { const char* src; const char* want; };
  // Integers have no negative zero but floats do, so -0 stays int 0 while -0.0 keeps its sign and
  // a second minus takes it off again. Unary plus, booleans, ~ and arithmetic give no number, even
  // below a minus. The 23-digit case does not fit 64 bits and must come back exact.
  for (auto c : {Case{"5", "int 5"}, Case{"-5", "int -5"}, Case{"--5", "int 5"}, Case{"-0", "int 0"},
                 Case{"0.0", "float 0.0"}, Case{"-0.0", "float -0.0"}, Case{"--0.0", "float 0.0"},
                 Case{"-1e400", "float -inf"}, Case{"window", "int 20"}, Case{"-window", "int -20"},
                 Case{"-zero", "float -0.0"}, Case{"+5", "-"}, Case{"-+5", "-"}, Case{"-True", "-"},
                 Case{"True", "-"}, Case{"-x", "-"}, Case{"col", "-"}, Case{"~5", "-"}, Case{"5 + 1", "-"},
                 Case{"-12345678901234567890123", "int -12345678901234567890123"}}) {
    auto m = module_of(c.src);
    EXPECT_EQ(num_text(f.static_period_value(first_value(*m))), c.want) << c.src;
  }
}

// NaN compares unequal to itself, so the result is checked by its class and its sign bit.
TEST(FactsLookups, NegatedNaNFlipsItsSign) {
  Facts f;
  f.num_consts.emplace("n", num::PyNum(std::nan("")));
  auto m = module_of("-n");
  auto v = f.static_period_value(first_value(*m));
  // Stops the test here when there is no float, since the lines below dereference v.
  ASSERT_TRUE(v && !v->is_int());
  EXPECT_TRUE(std::isnan(v->as_float()));
  EXPECT_TRUE(std::signbit(v->as_float()));
}

TEST(FactsLookups, StaticTexts) {
  Facts f = constants_facts();
  struct Case { const char* src; const char* want; };
  // Python joins adjacent literals while parsing, so 'a' 'b' is one constant. Bytes and f-strings
  // are not str constants, and "window" is known only as a number.
  for (auto c : {Case{"'open'", "open"}, Case{"col", "close"}, Case{"b'x'", "-"}, Case{"other", "-"},
                 Case{"f'{col}'", "-"}, Case{"'a' 'b'", "ab"}, Case{"window", "-"}}) {
    auto m = module_of(c.src);
    auto s = f.resolve_str_const(first_value(*m));
    EXPECT_EQ(s ? std::string(*s) : "-", c.want) << c.src;
  }
}

TEST(FactsLookups, FromImports) {
  Facts f = constants_facts();
  struct Case { const char* local; const char* module; const char* name; bool want; };
  // The local name selects the record, then module and original name must both match in full: "r"
  // is numpy's "roll", not "r", and "roll" was never bound locally.
  for (auto c : {Case{"r", "numpy", "roll", true}, Case{"r", "numpy.random", "roll", false},
                 Case{"r", "numpy", "r", false}, Case{"roll", "numpy", "roll", false},
                 Case{"concat", "pandas", "concat", true}}) {
    EXPECT_EQ(f.is_from_import(c.local, c.module, c.name), c.want) << c.local << " " << c.module;
  }
}

// Each item ends in a space, so the closing word stands apart and an empty list gives just
// "incomplete". Keys held as nodes must be str literals and values must be Names, because both are
// dereferenced unchecked.
std::string items_text(const std::optional<facts::DictItems>& d) {
  if (!d) return "none";
  std::string out;
  for (const auto& it : d->items) {
    std::string key = !it.key ? "**"
                      : std::holds_alternative<std::string>(*it.key)
                          ? std::get<std::string>(*it.key)
                          : std::string(*std::get<const Node*>(*it.key)->str_const());
    out += key + "=" + std::string(*it.value->name_id()) + " ";
  }
  return out + (d->incomplete ? "incomplete" : "complete");
}

TEST(FactsLookups, UpdateArgumentItems) {
  // The recorded registries: base = {'b': g}, and a dict(...) with positional
  // arguments, wide = dict(other, w=h).
  auto reg = module_of("{'b': g}\ndict(other, w=h)\n");
  Facts f;
  // The recorded items point into the tree of reg, so reg has to live as long as f is used.
  f.registries.emplace("base", *facts::registry_items(first_value(*reg)));
  f.registries.emplace("wide", *facts::registry_items(reg->list("body")[1]->n("value")));
  struct Case { const char* src; const char* want; };
  // Items of a known positional argument come before the keywords, giving b=g and then a=f. When
  // the positional part is not fully known, only the keywords are listed: dict(wide, a=f) leaves
  // out w=h, although wide by itself shows it. An unknown name gives none, but dict(unknown) is
  // still a dict and so is incomplete.
  for (auto c : {
           Case{"{'a': f, **m}", "a=f **=m complete"},
           Case{"dict(a=f)", "a=f complete"},
           Case{"dict(base, a=f)", "b=g a=f complete"},
           Case{"dict(unknown, a=f)", "a=f incomplete"},
           Case{"dict(wide, a=f)", "a=f incomplete"},
           Case{"dict(base, unknown, a=f)", "a=f incomplete"},
           Case{"dict({'c': k}, a=f, **m)", "c=k a=f **=m complete"},
           Case{"dict(base.copy())", "b=g complete"},
           Case{"base", "b=g complete"},
           Case{"wide", "w=h incomplete"},
           Case{"base.copy()", "b=g complete"},
           Case{"base.copy().copy()", "b=g complete"},
           Case{"base.copy(deep=True)", "none"},
           Case{"unknown.copy()", "none"},
           Case{"unknown", "none"},
           Case{"dict(unknown)", "incomplete"},
           Case{"[base]", "none"},
       }) {
    auto m = module_of(c.src);
    EXPECT_EQ(items_text(f.update_arg_items(first_value(*m))), c.want) << c.src;
  }
}

}  // namespace
}  // namespace qv
