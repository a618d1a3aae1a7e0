/*
 * Checks what collect_bindings files under the names of a module scope. The helper collected()
 * parses a source, builds an Analyzer for its facts and collects into an empty Taint without
 * calling run(), so later review steps have no part in the result. The tests then compare the sets
 * as text and look up origins, instances and registries.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::set_repr;

// The module scope's taint after its bindings are collected.
struct Collected {
  pyast::NodePtr module;
  Taint taint;
};

Collected collected(const char* src) {
  Collected c{sentinel_testing::module_of(src), {}};
  Analyzer a(*c.module);
  a.collect_bindings(facts::iter_scope_nodes(c.module->list("body")), c.taint);
  return c;
}

// Tells three cases apart: absent for a name without an entry, none for an entry with unknown
// origin, and otherwise the origin itself.
std::string origin(const Taint& t, std::string_view name) {
  auto it = t.future_origin.find(name);
  if (it == t.future_origin.end()) return "absent";
  return it->second.value_or("none");
}

TEST(BindingCollection, FutureNamesAndOrigins) {
  struct Case { const char* src; const char* future; const char* name; const char* origin; };
  for (auto c : {
           // On the first pass b = a finds nothing, as a is still unknown; on the second, a is
           // future and b copies its origin, close. In a later row the origin none comes from a
           // value without a single root, df['sig'] * 2.
           Case{"b = a\na = close.shift(-1)\n", "['a', 'b']", "b", "close"},
           Case{"c = b\nb = a\na = close.shift(-1)\n", "['a', 'b']", "c", "absent"},  // two passes only
           Case{"x, y = close.shift(-1), 1\n", "['x', 'y']", "y", "close"},
           Case{"df['sig'] = close.shift(-1)\ns = df['sig'].rolling(5).mean()\nt = df['sig'] * 2\n", "['s', 't']", "t",
                "none"},
           Case{"df['sig'] = close.shift(-1)\ns = df['sig'].rolling(5).mean()\n", "['s']", "s", "df"},
           Case{"fut = close.shift(-1)\ndf['sig'] = fut\nu = df['sig']\n", "['fut']", "u", "absent"},
           Case{"a = close[1:]\na.index = close.index[:-1]\n", "['a']", "a", "close"},
           Case{"a = close[1:]\na.index = close.index[1:]\n", "[]", "a", "absent"},
           Case{"a = close[2:]\na.index = close.index[:-2]\n", "[]", "a", "absent"},
           Case{"for x in close.shift(-1):\n    pass\n", "[]", "x", "absent"},
           Case{"x: float\n", "[]", "x", "absent"},
           Case{"r = np.roll(a=px, shift=-1)\n", "['r']", "r", "px"},
       }) {
    Collected k = collected(c.src);
    EXPECT_EQ(set_repr(k.taint.future.get()), c.future) << c.src;
    EXPECT_EQ(origin(k.taint, c.name), c.origin) << c.src;
  }
}

TEST(BindingCollection, ColumnsPriceAndChains) {
  // The rename adds s2 because sig is already a future column; the ** entry has no key and is
  // passed over.
  Collected a = collected("df['sig'] = close.shift(-1)\ndf = df.rename(columns={'sig': 's2', **more})\n");
  EXPECT_EQ(set_repr(a.taint.future_cols.get()), "['s2', 'sig']");

  Collected b = collected("prices = pd.read_csv('prices.csv')\nmeta = pd.read_csv('meta.csv')\n"
                          "px2 = pd.read_csv('data.csv').copy()\nalias = prices\n");
  // meta is missing here because its own name is a static word, yet it is a loader frame below.
  // px2 is the reverse, since its chain ends in a copy.
  EXPECT_EQ(set_repr(b.taint.price.get()), "['alias', 'prices', 'px2']");
  EXPECT_EQ(set_repr(b.taint.loader_frames.get()), "['alias', 'meta', 'prices']");
  EXPECT_EQ(set_repr(b.taint.copied.get()), "['pd']");  // the root of the copy's receiver

  Collected c = collected("vol = r.rolling(20).std()\nvol2 = r.rolling(20).std().shift(1)\nm = r.resample('M').mean()\n"
                          "m2 = r.resample('M').mean().shift(1)\nlvl = r.cumsum()\nd = r.cumsum().diff()\n"
                          "now = time.time()\nlater = now\nok = df.dropna()\n");
  // The shift in vol2 keeps it out of same_bar_vol but not out of rolling, and m2 stays out of
  // resampled the same way.
  EXPECT_EQ(set_repr(c.taint.rolling.get()), "['vol', 'vol2']");
  EXPECT_EQ(set_repr(c.taint.same_bar_vol.get()), "['vol']");
  EXPECT_EQ(set_repr(c.taint.resampled.get()), "['m']");
  EXPECT_EQ(set_repr(c.taint.levels.get()), "['lvl']");
  EXPECT_EQ(set_repr(c.taint.wallclock.get()), "['later', 'now']");
  EXPECT_TRUE(c.taint.nan_handled);
}

TEST(BindingCollection, CallablesInstancesAndRegistries) {
  Collected a = collected("def lead(s):\n    return s.shift(-1)\nclass M:\n    pass\n"
                          "f = partial(lead, 1)\ng = lead\nm = M()\nreg = {'a': lead, 'b': g}\nplain = {'c': print}\n"
                          "reg2 = {}\nreg2['x'] = lead\n");
  EXPECT_EQ(set_repr(a.taint.future_callables.get()), "['f', 'g']");
  EXPECT_EQ(a.taint.instances.find("m")->second, "M");
  ASSERT_TRUE(a.taint.registries.contains("reg"));
  EXPECT_EQ(set_repr(a.taint.registries.find("reg")->second.future_keys), "['a', 'b']");
  // A dict without future functions is not a registry; just its keys are kept.
  EXPECT_FALSE(a.taint.registries.contains("plain"));
  EXPECT_EQ(set_repr(a.taint.registry_keys.find("plain")->second), "['c']");
  // reg2 = {} records nothing; the later subscript assignment creates the registry.
  EXPECT_EQ(set_repr(a.taint.registries.find("reg2")->second.future_keys), "['x']");
  EXPECT_FALSE(a.taint.future.contains("f"));  // a partial is a callable, not data
}

}  // namespace
}  // namespace qv::analyzer
