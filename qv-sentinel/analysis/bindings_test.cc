/*
 * Parses short Python snippets and checks what the binding helpers read out of them. Two functions
 * flatten the results into text, one as name=value pairs and one as the items held by each list,
 * so a case is a source string beside its expected string. A failing case prints its source
 * through the streamed message.
 */
#include "qv-sentinel/analysis/bindings.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::module_of;

std::string pairs_text(const char* src) {
  auto m = module_of(src);
  const pyast::Node& stmt = *m->list("body").at(0);
  // A parenthesised walrus such as (n := v) parses as an expression statement, so the wrapper is
  // taken off to reach the NamedExpr itself.
  const pyast::Node& bound = stmt.kind == pyast::K::Expr ? stmt.n("value") : stmt;
  std::string out;
  for (const auto& [name, value] : binding_pairs(bound))
    out += (out.empty() ? "" : " ") + std::string(name) + "=" + sentinel_testing::text_of(value);
  return out;
}

TEST(BindingPairs, PlainNamesOnly) {
  struct Case { const char* src; const char* pairs; };
  for (auto c : {Case{"x, y = f, g\n", ""}, Case{"a = b = v\n", "a=Name(id='v', ctx=Load()) b=Name(id='v', ctx=Load())"},
                 Case{"(n := v)\n", "n=Name(id='v', ctx=Load())"}, Case{"x += 1\n", ""}, Case{"x: int = 1\n", ""},
                 Case{"d['k'] = f\n", ""}, Case{"o.a = f\n", ""}}) {
    EXPECT_EQ(pairs_text(c.src), c.pairs) << c.src;
  }
}

std::string lists_text(const char* src) {
  auto m = module_of(src);
  FuncLists lists = func_list_bindings(facts::walk_order(*m));
  std::string out;
  std::vector<std::string> keys;
  for (const auto& [k, _] : lists) keys.push_back(k);
  // The keys are sorted so that the text does not depend on the table's own order; the items keep
  // theirs, so order and duplicates stay visible, as in fs:f,f,.
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) {
    out += (out.empty() ? "" : " ") + k + ":";
    for (const auto& f : lists.find(k)->second) out += f + ",";
  }
  return out;
}

TEST(FuncListBindings, WhatEachListHolds) {
  struct Case { const char* src; const char* lists; };
  for (auto c : {
           Case{"fs = [f, 1, g.h, k]\n", "fs:f,k,"},
           Case{"fs = []\nfs: list\nfs -= [f]\nfs *= 2\n", ""},  // nothing found: no key
           Case{"fs = (f, g)\n", "fs:f,g,"}, Case{"fs: list = [f]\n", "fs:f,"},
           Case{"fs.insert(0, f)\n", "fs:f,"}, Case{"fs.insert(i, f)\n", "fs:i,f,"},
           Case{"fs.extend([g])\nfs.extend(gs)\n", "fs:g,"},
           Case{"fs = [f]\nfs = [f]\n", "fs:f,f,"},  // rebinding keeps what was held
           Case{"a = b = [f, g]\n", "a:f,g, b:f,g,"},
           Case{"fs += [d]\nfs.append(e)\nobj.fs.append(x)\n", "fs:d,e,"},
       }) {
    EXPECT_EQ(lists_text(c.src), c.lists) << c.src;
  }
}

TEST(ListLiteralNames, OnlyListsAndTuples) {
  auto m = module_of("[a, b.c, d]\n{a}\n");
  auto names = list_literal_names(sentinel_testing::first_value(*m));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "d"}));
  // The set literal {a} must give no value at all, though it holds a plain name.
  EXPECT_FALSE(list_literal_names(m->list("body").at(1)->n("value")));
}

}  // namespace
}  // namespace qv::analyzer
