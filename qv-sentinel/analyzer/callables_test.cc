/*
 * Checks the callable judgements on small Python snippets, each parsed and compared with its
 * expected answer. The first two tests query one hand-filled World, whose tables and scope the
 * Callables object refers to, so the World has to outlive it. The rewrap test instead builds facts
 * for each snippet, because recognising a constructor depends on the imports. Failures print the
 * snippet's source.
 */
#include "qv-sentinel/analyzer/callables.h"

#include <gtest/gtest.h>

#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::first_value;
using sentinel_testing::module_of;

// A module with: future function fut; pass-through run(f, *, fn=...) that
// hands on its first parameter and keyword fn; classes Model (predict_next
// and __call__ future, fit self-returning), Sub(Model) redefining __call__
// without the flag; a scope where m is a Model, s a Sub, cb a future
// callable; a scope registry reg {mom: future, mr: plain}; a module dict
// record table {'mom': fut} for table.
struct World {
  Facts facts;
  facts::TextSet future_funcs{"fut"};
  OO oo;
  facts::TextSet classes{"Model", "Sub"};
  facts::TextMap<std::string> factories;
  DictRecs dict_recs;
  // A list that holds fut, which makes pipe(steps) future although the call names no future
  // function directly.
  FuncLists func_lists{{"steps", {"fut"}}};
  facts::TextMap<PassInfo> passthrough;
  CallableScope scope;
  // Holds references to the members above, so entries the constructor adds later are seen through
  // it. A copied World would still refer to the tables of its source.
  ModuleTables tables{facts, future_funcs, oo, classes, factories, dict_recs, func_lists, passthrough};

  World() {
    // Resolution looks for the defining class first, so flagged methods must be listed here too.
    // plain is defined without a flag, which gives a known method with a negative answer.
    oo.defines = {{"Model", {"predict_next", "__call__", "fit", "plain"}}, {"Sub", {"__call__"}}};
    oo.bases = {{"Sub", {"Model"}}};
    oo.future_methods = {{"Model", {"predict_next", "__call__"}}};
    oo.self_returning = {{"Model", {"fit"}}};
    // Position 0 and keyword fn are the only ways in: run(x, fut) stays negative because fut sits
    // at position 1.
    passthrough["run"] = PassInfo{{0}, {"fn"}};
    scope.instances = {{"m", "Model"}, {"s", "Sub"}};
    scope.future_callables = {"cb"};
    // The two keys give opposite verdicts: reg['mom'] is future and reg['mr'] is not. A key in
    // neither set, as in reg['other'], is expected to count as future.
    scope.registries["reg"].future_keys = {"mom"};
    scope.registries["reg"].plain_keys = {"mr"};
    dict_recs["table"].future_keys = {"mom"};
    // Set by hand together with the key, since writing to future_keys directly does not update the
    // flag.
    dict_recs["table"].has_future = true;
  }
};

// Negative rows matter as much as positive ones: df.sum(fut) shows that a future argument alone is
// not enough, as sum is not among the applying methods. s.predict_next() is future because Sub
// does not define it and the lookup reaches Model, while s(x) stops at Sub's own __call__.
TEST(Callables, CallsThatGiveFutureData) {
  World w;
  Callables c(w.tables, w.scope);
  struct Case { const char* src; bool future; };
  for (auto k : {
           Case{"fut(x)", true}, Case{"cb(x)", true}, Case{"plain(x)", false},
           Case{"(f := g)(x)", false}, Case{"(fut := g)(x)", true}, Case{"(cb := g)(x)", true},
           Case{"m(x)", true}, Case{"s(x)", false},  // Sub redefines __call__ without the flag
           Case{"Model()(x)", true}, Case{"Sub()(x)", false}, Case{"m.fit()(x)", true},
           Case{"m.predict_next(x)", true}, Case{"m.plain(x)", false}, Case{"m.fit().predict_next()", true},
           Case{"s.predict_next()", true},
           Case{"df.apply(fut)", true}, Case{"df.pipe(func=fut)", true}, Case{"df.sum(fut)", false},
           Case{"df.map(m.predict_next)", true}, Case{"df.agg(reg['mr'])", false},
           Case{"run(fut)", true}, Case{"run(x, fut)", false}, Case{"run(fn=cb)", true}, Case{"run(*fut)", false},
           Case{"run(getattr(m, 'predict_next'))", true},
           Case{"reg['mom'](x)", true}, Case{"reg['mr'](x)", false}, Case{"reg['other'](x)", true},
           Case{"reg.get('mr')(x)", false}, Case{"table['mom'](x)", true}, Case{"table['zz'](x)", true},
           Case{"pipe(steps)", true}, Case{"compose([fut])", true},
           Case{"getattr(m, 'predict_next')(x)", true}, Case{"getattr(m, name)(x)", false},
       }) {
    auto m = module_of(k.src);
    EXPECT_EQ(c.call_is_future(first_value(*m)), k.future) << k.src;
  }
}

// The pair of flags separates three outcomes: future, known not to be future, and not judgeable.
// No row is future without being resolvable. m.plain is resolvable because m's class is known,
// whereas unknown.attr fails both.
TEST(Callables, FutureAndResolvableCallables) {
  World w;
  Callables c(w.tables, w.scope);
  struct Case { const char* src; bool future; bool resolvable; };
  for (auto k : {
           Case{"fut", true, true}, Case{"cb", true, true}, Case{"plain", false, true},
           Case{"m.predict_next", true, true}, Case{"m.plain", false, true}, Case{"unknown.attr", false, false},
           Case{"getattr(m, 'predict_next')", true, true}, Case{"getattr(m, name)", false, false},
           Case{"getattr(unknown, 'predict_next')", false, false}, Case{"getattr(m)", false, false},
           Case{"reg['mom']", true, true}, Case{"reg['mr']", false, true}, Case{"reg[k]", true, true},
           Case{"table['mom']", true, true}, Case{"lambda: 1", false, false}, Case{"f()", false, false},
           Case{"[fut]", false, false},
       }) {
    auto m = module_of(k.src);
    const pyast::Node& e = first_value(*m);
    EXPECT_EQ(c.future_callable_expr(e), k.future) << k.src;
    EXPECT_EQ(c.resolvable_callable_expr(e), k.resolvable) << k.src;
  }
}

TEST(Callables, RewrappedFutureNames) {
  World w;
  // Two future names are needed to show which one is reported: in fut.shift(1) + sig the lagged
  // fut is passed over and sig is returned.
  w.scope.future = {"fut", "sig"};
  struct Case { const char* src; const char* name; };
  for (auto k : {
           Case{"pd.DataFrame(fut)", "fut"}, Case{"pd.Series(fut)", "fut"}, Case{"pd.array(fut)", "fut"},
           Case{"np.asarray(fut)", "fut"}, Case{"np.array([x, fut])", "fut"}, Case{"Series(fut)", "fut"},
           Case{"DataFrame(fut)", "-"},  // not imported from pandas
           Case{"pd.DataFrame(x)", "-"}, Case{"pd.DataFrame()", "-"}, Case{"foo(fut)", "-"}, Case{"fut", "-"},
           Case{"pd.DataFrame(fut.shift(1))", "-"}, Case{"pd.DataFrame(fut.shift(-1))", "fut"},
           Case{"pd.DataFrame(fut.shift(1) + sig)", "sig"}, Case{"pd.DataFrame(fut.shift(1).shift(1))", "-"},
           Case{"pd.DataFrame(x.shift(1) + fut)", "fut"},
           Case{"pd.DataFrame(data=fut, index=ix)", "fut"}, Case{"pd.DataFrame(x, data=fut)", "fut"},
           Case{"pd.DataFrame(fut, data=x)", "-"},  // data= wins over the first argument
           Case{"pd.DataFrame(fut).shift(-1)", "fut"}, Case{"pd.DataFrame(fut).shift(back)", "fut"},
           Case{"pd.DataFrame(fut).shift(1)", "-"}, Case{"pd.DataFrame(fut).shift()", "-"},
           Case{"pd.DataFrame(x).shift(-1)", "-"},
           Case{"pd.Series(fut).rolling(5).mean()", "fut"}, Case{"pd.DataFrame(fut)['a'].values", "fut"},
           Case{"pd.DataFrame(fut).shift(1).mean()", "-"}, Case{"f(pd.DataFrame(fut))", "-"},
           Case{"(lambda: 1)()", "-"}, Case{"pd.DataFrame(fut)[0]()", "-"},
       }) {
    // The shared prelude gives the aliases pd and np and a bare Series, but no bare DataFrame. It
    // also binds back to -2, so that shift(back) can be recognised as negative.
    auto p = sentinel_testing::facts_probe(std::string("import pandas as pd\nimport numpy as np\n"
                                                       "from pandas import Series\nback = -2\n") + k.src);
    // The tables are rebuilt around this snippet's facts, because those in the World know nothing
    // of the prelude. The other references still point into w.
    ModuleTables tables{p.facts, w.future_funcs, w.oo, w.classes, w.factories, w.dict_recs, w.func_lists, w.passthrough};
    Callables c(tables, w.scope);
    // A dash stands for no name in the expected column, and p.last() picks the snippet after the
    // prelude.
    EXPECT_EQ(c.rewrap_future_name(p.last()).value_or("-"), k.name) << k.src;
  }
}

}  // namespace
}  // namespace qv::analyzer
