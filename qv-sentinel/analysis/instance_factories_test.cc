/*
 * Feeds small Python sources to the factory collector and compares the resulting map. The table
 * covers single rules through its printed form, while the chain test looks at the map itself to
 * check that a long dependency is followed to its end.
 */
#include "qv-sentinel/analysis/instance_factories.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/pyfmt.h"
#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

// The class names are handed in, not found in the source, so the snippets need not define Model; a
// call of Imported() is unknown because it is in neither set.
std::string factories(const std::string& src, facts::TextSet classes = {"Model", "Other"}) {
  auto m = sentinel_testing::module_of(src);
  return sentinel_testing::map_repr(collect_instance_factories(Facts::build(*m), classes),
                                    [](const std::string& c) { return pyfmt::py_repr_str(c); });
}

TEST(InstanceFactories, Table) {
  struct Case { const char* src; const char* map; };
  for (auto c : {
           Case{"def make(): return Model()\n", "{'make': 'Model'}"},
           Case{"def b(): return a()\ndef a(): return Model(1)\n", "{'a': 'Model', 'b': 'Model'}"},
           Case{"def f(x):\n    if x:\n        return Model()\n    return Other()\n", "{}"},
           Case{"def f(x):\n    if x:\n        return Model()\n    return x\n", "{}"},
           Case{"def f(): pass\ndef g():\n    return\n", "{}"},
           Case{"def f(): return Imported()\n", "{}"},
           Case{"class C:\n    def make(self): return Model()\n    def m(self):\n        def inner(): return Model()\n",
                "{'inner': 'Model'}"},
           Case{"def make(): return Model()\ndef make(): pass\n", "{}"},
           Case{"def make(): pass\ndef make(): return Model()\n", "{}"},
           Case{"def make(): return Model()\ndef make(): return Other()\n", "{'make': 'Other'}"},
           Case{"x = 1\n", "{}"},
           Case{"def a(): return b()\ndef b(): return a()\n", "{}"},  // a cycle resolves to nothing
       }) {
    EXPECT_EQ(factories(c.src), c.map) << c.src;
  }
}

TEST(InstanceFactories, ChainsOfFactories) {
  std::string src;
  const int n = 300;
  // Callers are written before what they call, so m0 resolves in the first pass and one more link
  // in each later pass. The 301 functions need 301 passes, within the bound of 302.
  for (int i = n; i > 0; --i) src += "def m" + std::to_string(i) + "(): return m" + std::to_string(i - 1) + "()\n";
  src += "def m0(): return Model()\n";
  auto m = sentinel_testing::module_of(src);
  auto map = collect_instance_factories(Facts::build(*m), {"Model"});
  EXPECT_EQ(map.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(map.find("m" + std::to_string(n))->second, "Model");
}

}  // namespace
}  // namespace qv::analyzer
