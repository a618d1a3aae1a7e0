/*
 * Checks the predicates on short Python sources paired with the expected answer. check parses a
 * source and hands its first value to the predicate, while tests that need a loop, a chain or node
 * sets call the functions directly. Sets of names and lists of functions are written by hand, so
 * the results depend on no flow analysis.
 */
#include "qv-sentinel/analyzer/predicates.h"

#include <gtest/gtest.h>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::first_value;
using sentinel_testing::module_of;

struct Case {
  const char* src;
  bool want;
};

// m has to stay alive while the predicate reads its node, so both sit in the same loop pass.
// Predicates that need a set or table are wrapped in a lambda that captures it.
template <class Pred>
void check(std::initializer_list<Case> cases, Pred pred) {
  for (const Case& c : cases) {
    auto m = module_of(c.src);
    EXPECT_EQ(pred(first_value(*m)), c.want) << c.src;
  }
}

// Either side of the loop is enough: w misses but windows hits. lookbackDays hits through its part
// lookback.
TEST(Predicates, ParameterSweeps) {
  for (auto [src, want] : {std::pair{"for window in range(5, 50): pass\n", true}, {"for w in windows: pass\n", true},
                           {"for i in range(10): pass\n", false}, {"for lookbackDays in x: pass\n", true},
                           {"for a, b in grid.items(): pass\n", true}, {"for x in self.params: pass\n", false}}) {
    auto m = module_of(src);
    const pyast::Node& loop = *m->list("body")[0];
    EXPECT_EQ(param_sweep(loop.n("target"), loop.n("iter")), want) << src;
  }
}

// One time word among several keys gives false, as in ['sector', 'date'], and month_end hits
// through month. df.index is no text constant, so it cannot pass as static.
TEST(Predicates, StaticGroupKeys) {
  check({{"df.groupby('sector')", true}, {"df.groupby(by=['sector', 'industry'])", true},
         {"df.groupby('date')", false}, {"df.groupby(['sector', 'date'])", false},
         {"df.groupby('month_end')", false}, {"df.groupby(df.index)", false}, {"df.groupby()", false},
         {"df.groupby(('a', ('b',)))", false}, {"df.groupby('sector', by='x')", true}},
        static_group_keys);
}

TEST(Predicates, PriceVarianceMeanLevels) {
  // p contains no price word, so only this set makes it true.
  ScopeSet price = {"p"};
  // log_prices is a level because it is listed here; prices is not listed and becomes one only
  // through a cumulative call.
  ScopeSet levels = {"log_prices"};
  check({{"df['close'].rolling(5)", true}, {"p", true}, {"df['volume']", false}, {"closes", false},
         {"close_px.mean()", true}, {"x[['open', 'v']]", true}, {"x[['v', 'w']]", false}, {"(a + b)['high']", true}},
        [&](const pyast::Node& e) { return receiver_price_tainted(e, price); });
  // The exponent is compared by value, so 2.0 counts as 2.
  check({{"sigma ** 2", true}, {"x.std() ** 2", true}, {"x.var()", true}, {"variance", true}, {"sigma ** 3", false},
         {"y ** 2", false}, {"sigma ** 2.0", true}, {"x.var", false}},
        varish);
  check({{"x.mean()", true}, {"mu", true}, {"daily_edge", true}, {"x.median()", false}}, meanish);
  check({{"sm.add_constant(log_prices)", true}, {"prices.cumsum()", true}, {"prices.cumsum().diff()", false},
         {"x.cumprod().pct_change()", false}, {"log_prices", true}, {"prices", false},
         {"add_constant(add_constant(prices.cumsum()))", true}},
        [&](const pyast::Node& e) { return levelish(e, levels); });
}

TEST(Predicates, CompositionsOfFunctions) {
  facts::TextSet future = {"fut"};
  // compose(steps) is true because the list holds fut, and compose(plain) is false because clean
  // is not a future function. In pipe([fut.x, g()]) neither element is a bare name, so nothing is
  // looked up.
  FuncLists lists = {{"steps", {"clean", "fut"}}, {"plain", {"clean"}}};
  check({{"pipe([clean, fut])", true}, {"reduce(f, (fut,))", true}, {"compose(steps)", true},
         {"compose(plain)", false}, {"df.pipe(fut)", false}, {"chain(fns=[fut])", true}, {"apply([fut])", false},
         {"pipe([fut.x, g()])", false}},
        [&](const pyast::Node& e) { return future_in_composition(e, future, lists); });
}

TEST(Predicates, SmallTests) {
  check({{"x.rolling(5, center=True)", true}, {"x.rolling(5, center=1)", false},
         {"x.rolling(5, center=False)", false}, {"x.rolling(5)", false}, {"rolling(x, center=True)", false}},
        centred_rolling_call);
  check({{"df['returns']", true}, {"df['daily_pnl'] * 2", true}, {"df['close']", false}, {"returns", false}},
        mentions_returns);
  // The chain begins a, rolling, rolling, so the first match is at index 1.
  auto m = module_of("x.a.rolling(5).rolling(2).mean()");
  EXPECT_EQ(rolling_position(facts::chain_attrs(first_value(*m))), 1u);
  EXPECT_FALSE(rolling_position({"ewm", "mean"}));
  // carrier_unlagged looks only at addresses, so two empty Pass nodes can stand for carriers.
  pyast::NodePtr a_node = pyast::Node::with_fields(pyast::K::Pass, std::nullopt, 0);
  pyast::NodePtr b_node = pyast::Node::with_fields(pyast::K::Pass, std::nullopt, 0);
  const pyast::Node *a = a_node.get(), *b = b_node.get();
  EXPECT_TRUE(carrier_unlagged({a, b}, {a}));
  EXPECT_FALSE(carrier_unlagged({a}, {a}));
  EXPECT_TRUE(carrier_unlagged({a}, {}));
  EXPECT_FALSE(carrier_unlagged({}, {}));
}

}  // namespace
}  // namespace qv::analyzer
