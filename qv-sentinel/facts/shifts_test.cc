/*
 * Exercises the single-call predicates, both those that read module facts and the free functions.
 * Most tests hand a prelude and a list of expressions to answers, which returns one digit per
 * expression, so imports and assignments in the prelude can influence the result. The remaining
 * tests build a facts probe or parse a module directly, to look at returned names, nodes or
 * recorded lengths.
 */
#include "qv-sentinel/facts/shifts.h"

#include <gtest/gtest.h>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv {
namespace {

using sentinel_testing::facts_probe;

// Each line of the body after the prelude, answered by the test.
template <class Ask>
std::string answers(const std::string& prelude, const std::vector<std::string>& lines, Ask ask) {
  std::string src = prelude;
  for (const auto& l : lines) src += l + "\n";
  auto p = facts_probe(src);
  const auto& body = p.module->list("body");
  std::string out;
  // Counting back from the end skips the prelude whatever its number of statements. Each line must
  // therefore be exactly one expression statement, or the digits would shift.
  for (std::size_t i = body.size() - lines.size(); i < body.size(); ++i)
    out += ask(p.facts, body[i]->n("value")) ? '1' : '0';
  return out;
}

TEST(NegativeShifts, MethodsAndAxes) {
  auto neg = [](const Facts& f, const pyast::Node& n) { return f.is_negative_shift(n); };
  // The axis may be left out, named, positional or the float 0.0. Other arguments, such as freq or
  // fill_value, do not affect the answer.
  EXPECT_EQ(answers("", {"df.shift(-1)", "df.shift(periods=-1)", "df.diff(-2)", "df.pct_change(-1)",
                         "df.shift(-1, axis='index')", "df.shift(-1, freq='D')", "df.shift(-1, fill_value=0)",
                         "df.shift(-1, None, 0)", "df.shift(-1, axis=0.0)", "df.shift(-0.5)"},
                    neg),
            "1111111111");
  // These fail for different reasons: a zero or positive period, a missing period, another axis,
  // an axis k that can't be resolved, or a call that is no shift method. Two minus signs in --1
  // cancel to a known positive value.
  EXPECT_EQ(answers("", {"df.shift(1)", "df.shift()", "df.shift(-1, axis=1)", "df.shift(-1, axis='columns')",
                         "df.diff(-1, 1)", "df.shift(-1, None, 1)", "df.shift(-0.0)", "df.shift(-1, axis=True)",
                         "df.shift(-1, axis=k)", "df.rolling(-1)", "shift(-1)", "df.shift(periods=1)",
                         "df.shift(--1)", "x"},
                    neg),
            "00000000000000");
}

// N resolves to 3, so -N is -3 and hits. The parameter n has no static value, so -n and -(n) hit
// through the written minus and n alone does not. Z shows that a known -0.0 wins over the sign in
// front of it.
TEST(NegativeShifts, StaticAndWrittenPeriods) {
  auto neg = [](const Facts& f, const pyast::Node& n) { return f.is_negative_shift(n); };
  EXPECT_EQ(answers("N = 3\nZ = 0.0\ndef f(n): pass\n",
                    {"df.shift(-N)", "df.shift(-n)", "df.shift(n)", "df.shift(N)", "df.shift(-Z)", "df.shift(-(n))",
                     "df.shift(-n, axis=1)"},
                    neg),
            "1100010");
}

TEST(NegativeShifts, NumpyRoll) {
  auto neg = [](const Facts& f, const pyast::Node& n) { return f.is_negative_shift(n); };
  // The alias np is accepted although the prelude binds numpy only as xp. In -(k % len(a)) nothing
  // is known about k, so the outer minus decides.
  EXPECT_EQ(answers("from numpy import roll\nimport numpy as xp\n",
                    {"np.roll(a, -1)", "np.roll(a, shift=-1)", "np.roll(a, len(a) - 1)",
                     "np.roll(a, a.shape[0] - 1, axis=0)", "roll(a, -1)", "np.roll(a, -1, axis=None)",
                     "xp.roll(a, np.size(a) - 2)", "np.roll(a.values, len(a) - 1)", "np.roll(a, -(k % len(a)))",
                     "np.roll(a, len(a) * 2 - 3)", "np.roll(a=a, shift=a.size - 1)", "np.roll(a, -1, None)"},
                    neg),
            "111111111111");
  // A full length counts as 0 and is not negative. In -k % len(a) the minus binds tighter than the
  // remainder, so the outermost node is the remainder and no written minus is seen. The length of
  // b says nothing about rolling a.
  EXPECT_EQ(answers("from numpy import roll\n",
                    {"np.roll(a, len(b) - 1)", "np.roll(a, -1, axis=1)", "np.roll(a, 1)", "np.roll(a)",
                     "np.roll(a, len(a))", "np.roll(a, len(a) % len(a) - 0)", "q.roll(a, -1)",
                     "np.roll(a, (k - 1) % len(a))", "np.roll(a, -k % len(a))",
                     "np.roll(a, -1, 'columns')", "np.roll(a, k % 3 - 1)", "np.roll(a, len(a) - k)"},
                    neg),
            "000000000000");
}

// The length recorded for n carries over to m, which makes two targets. Both stand for a, so
// rolling b by n - 1 has no known value and no hit.
TEST(NegativeShifts, LengthsThroughNames) {
  auto p = facts_probe("n = len(a)\nm = n\nnp.roll(a, n - 1)\nnp.roll(a, m - 1)\nnp.roll(b, n - 1)\n");
  const auto& body = p.module->list("body");
  EXPECT_EQ(p.facts.length_targets.size(), 2u);
  EXPECT_TRUE(p.facts.is_negative_shift(body[2]->n("value")));
  EXPECT_TRUE(p.facts.is_negative_shift(body[3]->n("value")));
  EXPECT_FALSE(p.facts.is_negative_shift(body[4]->n("value")));
}

TEST(Axes, StaticValues) {
  auto p = facts_probe("K = 0\n'index'\n'rows'\n'columns'\n'other'\n0.0\nTrue\nK\n-0\n1\n");
  const auto& body = p.module->list("body");
  std::string got;
  // Starts at 1 because the first statement is the assignment to K. The digits show that 0.0, K
  // and -0 all equal axis 0, while True, 1 and 'columns' do not.
  for (std::size_t i = 1; i < body.size(); ++i) got += p.facts.axis_is(body[i]->n("value"), 0) ? '1' : '0';
  EXPECT_EQ(got, "110010110");
  EXPECT_TRUE(p.facts.axis_is(body[3]->n("value"), 1));
}

// The probe only supplies the numpy aliases and from-imports; each case is parsed as a module of
// its own and then judged against those facts.
TEST(Lengths, Targets) {
  auto p = facts_probe("from numpy import size\nimport numpy as xp\nf(x)");
  struct Case { const char* src; const char* want; };
  for (auto c : {Case{"x.shape[0]", "x"}, Case{"x.shape[False]", "x"}, Case{"x.shape[0.0]", "-"},
                 Case{"x.shape[1]", "-"}, Case{"x.size", "x"}, Case{"len(x)", "x"}, Case{"len(x, y)", "-"},
                 Case{"len(x=y)", "-"}, Case{"np.size(x)", "x"}, Case{"xp.size(x)", "x"}, Case{"q.size(x)", "-"},
                 Case{"size(x)", "x"}, Case{"np.size(x, 0)", "-"}, Case{"x.shape", "-"}}) {
    auto m = sentinel_testing::module_of(c.src);
    const pyast::Node* t = p.facts.length_expr_target(sentinel_testing::first_value(*m));
    // The targets in these cases are plain names, which the unchecked dereference relies on.
    EXPECT_EQ(t ? std::string(*t->name_id()) : "-", c.want) << c.src;
  }
}

// The steps -1.0 and -True hit as well, because the operand only has to equal 1. Everything else
// has a bound, another step or no step at all.
TEST(Windows, ReversedSlices) {
  auto rev = [](const Facts&, const pyast::Node& n) { return facts::is_reversed_slice(n); };
  EXPECT_EQ(answers("", {"x[::-1]", "x[::-1.0]", "x[::-True]", "x[::-2]", "x[5::-1]", "x[::k]", "x[:3:-1]", "x[::1]",
                         "x[::]", "x[-1]"},
                    rev),
            "1110000000");
}

TEST(Windows, ReversedWindowHits) {
  // With s known as reversed, s.rolling(5).sum()[::-1] hits without an inner reversal, while the
  // same chain on t does not.
  facts::TextSet reversed{"s"};
  auto hit = [&](const Facts&, const pyast::Node& n) { return facts::reversed_window_hit(n, reversed); };
  // Both reversals and a window between them are needed: dropping the outer one, or having only
  // sum in between, gives 0. Attributes and subscripts along the chain do not interrupt the walk.
  EXPECT_EQ(answers("", {"t[::-1].rolling(5).sum()[::-1]", "s.rolling(5).sum()[::-1]", "t.rolling(5).sum()[::-1]",
                         "t[::-1].sum()[::-1]", "t[::-1].cumsum()[::-1]", "t[::-1]['a'].expanding().max()[::-1]",
                         "t[::-1].rolling(5).sum()", "s[::-1]", "f()[::-1].ewm(3).mean()[::-1]",
                         "t[::-1].x.rolling(2)[0][::-1]"},
                    hit),
            "1100110011");
}

TEST(Windows, DescendingSorts) {
  auto desc = [](const Facts& f, const pyast::Node& n) { return f.descending_window_hit(n); };
  // The first and last lines share the same sort and window. The first gives 0 because its
  // outermost node is the call of mean; the last ends at rolling and gives 1.
  EXPECT_EQ(answers("", {"df.sort_values('d', ascending=False)['x'].rolling(3).mean()",
                         "df.sort_index(ascending=False).cumsum()", "df.sort_values('d').rolling(3)",
                         "df.sort_values('d', ascending=0).rolling(3)", "df.sort_values('d', ascending=[False]).ewm(2)",
                         "df.sort_values('d', ascending=False).mean()",
                         "df.sort_values('d', ascending=False)['x'].rolling(3)"},
                    desc),
            "0100001");
  auto p = facts_probe("df.sort_values(ascending=False)\nx.sort(ascending=False)\n");
  EXPECT_TRUE(p.facts.is_descending_sort(p.module->list("body")[0]->n("value")));
  EXPECT_FALSE(p.facts.is_descending_sort(p.module->list("body")[1]->n("value")));
}

// The same word can differ by form: 'sum' as text gives nothing, while np.sum and a bare sum give
// sum. SUM resolves to text and so follows the stricter rule, as does 'nanmean'.
TEST(Statistics, TransformNames) {
  auto p = facts_probe("STAT = 'mean'\nSUM = 'sum'\nf(x)");
  struct Case { const char* src; const char* want; };
  for (auto c : {Case{"'sum'", "-"}, Case{"np.sum", "sum"}, Case{"sum", "sum"}, Case{"'mean'", "mean"},
                 Case{"STAT", "mean"}, Case{"SUM", "-"}, Case{"np.nanmedian", "nanmedian"}, Case{"'nanmean'", "-"},
                 Case{"lambda v: v.mean()", "-"}, Case{"np.average", "average"}, Case{"'quantile'", "quantile"}}) {
    auto m = sentinel_testing::module_of(c.src);
    auto s = p.facts.transform_stat_name(sentinel_testing::first_value(*m));
    EXPECT_EQ(s ? std::string(*s) : "-", c.want) << c.src;
  }
}

// A difference such as (a - b) has no root name to report. The attribute expanding blocks the
// result even when it is not called, and f(x).var() reports the function name f as its root.
TEST(Statistics, FullSampleReceivers) {
  struct Case { const char* src; const char* want; };
  for (auto c : {Case{"df['ret'].mean()", "df"}, Case{"df['ret'].rolling(20).std()", "-"},
                 Case{"df.groupby('k')['x'].mean()", "-"}, Case{"(a - b).std()", "-"}, Case{"x.quantile(0.9)", "x"},
                 Case{"df.ewm(3).mean()", "-"}, Case{"df.expanding.max()", "-"}, Case{"df.a.b.median()", "df"},
                 Case{"df.sum()", "-"}, Case{"mean(x)", "-"}, Case{"f(x).var()", "f"}}) {
    auto m = sentinel_testing::module_of(c.src);
    auto r = facts::full_stat_receiver(sentinel_testing::first_value(*m));
    EXPECT_EQ(r ? std::string(*r) : "-", c.want) << c.src;
  }
}

TEST(Clocks, WallClockReads) {
  auto clock = [](const Facts&, const pyast::Node& n) { return facts::is_wallclock_call(n); };
  EXPECT_EQ(answers("", {"time.time()", "datetime.now()", "datetime.datetime.utcnow()", "pd.Timestamp.now()",
                         "date.today()", "dt.now(tz)", "pandas.Timestamp.today()", "x.datetime.now()"},
                    clock),
            "11111111");
  // An alias does not help: after import time as t, the root is still t. Bare now() and time()
  // have no attribute chain, and datetime.now without parentheses is not a call.
  EXPECT_EQ(answers("import time as t\n", {"t.time()", "now()", "clock.now()", "time()", "pd.Timestamp.now().normalize()",
                                           "datetime.time()", "time.time.time()", "datetime.now", "x.y.today()"},
                    clock),
            "000000000");
  // Only the last call of a chain counts: the inner call is a clock read.
  auto m = sentinel_testing::module_of("pd.Timestamp.now().normalize()\n");
  // Steps from the outer call to its normalize attribute and on to the call that attribute is read
  // from.
  const pyast::Node& inner = facts::func(sentinel_testing::first_value(*m)).n("value");
  EXPECT_TRUE(facts::is_wallclock_call(inner));
}

// An equal float such as 252.0 counts, but a near miss, text, a bool, an imaginary number and a
// negative one do not.
TEST(Annualisers, Constants) {
  auto p = sentinel_testing::module_of("252\n12\n52\n365\n252.0\n365.0000001\n250\nTrue\n'252'\n252j\n-252\n");
  std::string got;
  for (const auto& s : p->list("body")) {
    const pyast::Const* c = facts::constant_of(s->n("value"));
    got += c && facts::num_in_annualizers(*c) ? '1' : '0';
  }
  EXPECT_EQ(got, "11111000000");
}

// The bare name concat is imported from numpy here, so only cc, the name bound from pandas, counts
// without an owner.
TEST(PandasCalls, ConcatAndRoll) {
  auto yes = [](const Facts& f, const pyast::Node& n) { return f.is_pd_concat(n); };
  EXPECT_EQ(answers("import pandas as P\nfrom pandas import concat as cc\nfrom numpy import concat\n",
                    {"pd.concat([a])", "P.concat([a])", "cc([a])", "concat([a])", "np.concat([a])", "x.concat()"}, yes),
            "111000");
}

}  // namespace
}  // namespace qv
