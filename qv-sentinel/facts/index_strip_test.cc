/*
 * Each test builds the facts of a small Python module with facts_probe and asks one question of
 * several expressions in it. The answers helper places the expressions after a prelude of imports
 * and bindings and joins the replies in line order, so a position in the expected string matches a
 * position in the list. The questions go from stripped expressions to erased offsets and then to
 * re-labelling calls, which build on both the data and the label offsets.
 */
#include <gtest/gtest.h>

#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv {
namespace {

using sentinel_testing::facts_probe;
using sentinel_testing::offset_repr;

// The answers for each line after the prelude, as one character each.
template <class Ask>
std::string answers(const std::string& prelude, const std::vector<std::string>& lines, Ask ask) {
  // The prelude is joined as it stands, so a non-empty one must end in a newline or the first line
  // would run into it.
  std::string src = prelude;
  for (const auto& l : lines) src += l + "\n";
  auto p = facts_probe(src);
  const auto& body = p.module->list("body");
  std::string out;
  // Counting back from the end skips the prelude whatever its number of statements. This holds
  // only if every line parses to exactly one statement, and each must be an expression with a
  // value.
  for (std::size_t i = body.size() - lines.size(); i < body.size(); ++i) out += ask(p.facts, body[i]->n("value"));
  return out;
}

TEST(IndexStripping, Expressions) {
  auto strips = [](const Facts& f, const pyast::Node& n) { return f.strips_index(n) ? '1' : '0'; };
  // All fourteen are stripped: by attribute, conversion call, list or comprehension, and through
  // minus, ~, slicing and arithmetic with a constant or another stripped side.
  EXPECT_EQ(answers("from numpy import array\n",
                    {"-df.values", "np.array(x)", "array(x)", "list(x)", "[v for v in x]", "(a.values > 0)",
                     "df.values[5:]", "a.values + 1", "x.tolist()", "x.to_numpy()", "np.copy(x)", "s.array",
                     "a.values * b.values", "~x.to_list()"},
                    strips),
            "11111111111111");
  // Each line misses one condition: list needs exactly one argument, q is no numpy alias, np.log
  // is not a listed copy function, and x @ y.values is no combination, so its sides are not even
  // examined.
  EXPECT_EQ(answers("import numpy as xp\n",
                    {"list(x, y)", "list()", "df.values.sum()", "a.values * b", "df['a']", "np.log(x)", "1 + 2",
                     "q.array(x)", "x @ y.values", "{v for v in x}", "f(x)"},
                    strips),
            "00000000000");
  // np counts only while it is among the numpy aliases, which it always is.
  EXPECT_EQ(answers("import numpy as xp\n", {"xp.asarray(x)", "xp.ascontiguousarray(x)", "xp.zeros(3)"}, strips),
            "110");
}

TEST(IndexStripping, ThroughNames) {
  // The property passes along bindings: v from the attribute, w through a product with a constant,
  // u through a plain copy of w. z stays a column with its index.
  auto p = facts_probe("v = df['c'].values\nw = v * 2\nu = w\nz = df['c']\nv\nw\nu\nz\n");
  const auto& body = p.module->list("body");
  std::string got;
  // The first four statements are the assignments, so the queries begin at index 4.
  for (std::size_t i = 4; i < body.size(); ++i) got += p.facts.strips_index(body[i]->n("value")) ? '1' : '0';
  EXPECT_EQ(got, "1110");
}

TEST(ErasedOffsets, ResetsAndConstructors) {
  // The semicolon ends every reply because their lengths differ, unlike the single characters of
  // the tests above.
  auto erased = [](const Facts& f, const pyast::Node& n) {
    auto h = f.erased_offset(n);
    return (h ? offset_repr(*h) : std::string("-")) + ";";
  };
  // x is cut at 5 from df, so S(x.values) reports df, while x[3:].values reports its own cut of 3
  // from x. The last line is x itself: it has a head offset but still carries its index, so
  // nothing is erased.
  EXPECT_EQ(answers("x = df['close'][5:]\nfrom pandas import Series as S\n",
                    {"df['close'][5:].reset_index(drop=True)", "x.reset_index(drop=1)", "x.reset_index(drop=False)",
                     "x.reset_index()", "pd.Series(x[3:].values)", "pd.Series(x[3:])", "pd.DataFrame(x[2:].values, index=i)",
                     "pd.DataFrame(x[2:].values, cols)", "pd.Series(data=x[4:].values)", "S(x.values)",
                     "q.Series(x.values)", "pd.Series()", "x"},
                    erased),
            "(5, 'df');(5, 'df');-;-;(3, 'x');-;-;-;(4, 'x');(5, 'df');-;-;-;");
}

TEST(Realignment, Parts) {
  auto parts = [](const Facts& f, const pyast::Node& n) {
    auto r = f.realign_parts(n);
    if (!r) return std::string("-;");
    return sentinel_testing::text_of(r->data) + "|" + sentinel_testing::text_of(r->labels) + ";";
  };
  // The axis may be left out or name the rows, as 'index' does; 1 and 'columns' give no parts. A
  // constructor without labels, set_axis without arguments and an ordinary function f(v, i) give
  // none either.
  EXPECT_EQ(answers("", {"s.set_axis(idx, axis=1)", "s.set_axis(idx, axis='index')", "s.set_axis(labels=idx)",
                         "pd.Series(values)", "s.set_axis(idx, 'columns')", "s.set_axis()", "pd.Series(v, i)",
                         "pd.DataFrame(data=v, index=i)", "f(v, i)"},
                    parts),
            "-;Name(id='s', ctx=Load())|Name(id='idx', ctx=Load());Name(id='s', ctx=Load())|Name(id='idx', ctx=Load());"
            "-;-;-;Name(id='v', ctx=Load())|Name(id='i', ctx=Load());Name(id='v', ctx=Load())|Name(id='i', ctx=Load());-;");
}

TEST(Realignment, SliceRealigns) {
  auto re = [](const Facts& f, const pyast::Node& n) { return f.is_slice_realign(n) ? '1' : '0'; };
  // The hits have data cut further at the head than the labels, directly or through r. Equal cuts
  // of 3 do not count, nor does x.index without a slice or the unknown idx.
  EXPECT_EQ(answers("r = x[5:]\n",
                    {"pd.Series(x[5:].values, index=x.index[:-5])", "pd.Series(x[:-5].values, index=x.index[5:])",
                     "pd.Series(x[3:].values, index=x.index[3:])", "x[5:].set_axis(x.index[:-5])",
                     "pd.Series(r.values, index=x.index[:-5])", "pd.Series(r.values, index=x.index)",
                     "pd.Series(x.values, index=x.index[1:])",
                     "pd.Series(x[5:].values, index=idx)", "np.asarray(x[2:], x.index[:1])"},
                    re),
            "100110001");
}

TEST(Realignment, DataRoot) {
  auto root = [](const Facts& f, const pyast::Node& n) { return f.realign_data_root(n).value_or("-") + ";"; };
  // f(y) is rooted at f, since the walk follows the called function and not its argument. (a + b)
  // has no single root, and pd.Series(r) has no labels, so it is not a re-labelling call at all.
  EXPECT_EQ(answers("r = x[1:]\nq = a[1:] + b[2:]\n",
                    {"pd.Series(r, index=i)", "pd.Series(r.values, index=i)", "pd.Series(q, index=i)",
                     "pd.Series(z, index=i)", "pd.Series(f(y), index=i)", "pd.Series((a + b), index=i)", "pd.Series(r)"},
                    root),
            "x;r;q;z;f;-;-;");
}

}  // namespace
}  // namespace qv
