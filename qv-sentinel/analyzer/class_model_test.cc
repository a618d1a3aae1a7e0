/*
 * Checks the class model on one small set of classes with a diamond, a cycle and an undefined
 * base. The same model serves the order, flag and instance tests, so a change to it can shift the
 * expected results in all three.
 */
#include "qv-sentinel/analyzer/class_model.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// D(B, C), B(A), C(A); E(B, F) with F base-less; G(H), H(G); I(imported.Base, Missing).
OO sample_model() {
  OO oo;
  // A class with no names of its own still needs an entry, since the order drops names that are
  // not keys here.
  oo.defines = {{"A", {"predict", "feature", "__call__"}}, {"B", {"predict"}}, {"C", {}}, {"D", {}},
                {"E", {"feature"}},   {"F", {}}, {"G", {}}, {"H", {}}, {"I", {}}};
  oo.bases = {{"D", {"B", "C"}}, {"B", {"A"}}, {"C", {"A"}}, {"E", {"B", "F"}}, {"G", {"H"}}, {"H", {"G"}},
              {"I", {"Missing"}}};
  oo.future_methods = {{"A", {"predict", "__call__"}}};
  oo.future_attrs = {{"A", {"feature"}}};
  oo.self_returning = {{"A", {"fit"}}, {"B", {"chain"}}};
  // Self-returning methods have to be defined as well as flagged; without these two inserts,
  // m.fit() and D().chain() would have no class.
  oo.defines["A"].insert("fit");
  oo.defines["B"].insert("chain");
  return oo;
}

// E gives E B F A, which tells breadth-first from depth-first order: the latter would place A
// before F. G and H inherit from each other, so their rows also check that the walk ends.
TEST(ClassModel, ResolutionOrder) {
  OO oo = sample_model();
  struct Case { const char* cls; const char* order; };
  for (auto c : {Case{"D", "D B C A"}, Case{"E", "E B F A"}, Case{"G", "G H"}, Case{"H", "H G"}, Case{"I", "I"},
                 Case{"Unknown", ""}, Case{"A", "A"}}) {
    EXPECT_EQ(joined(oo.mro(c.cls)), c.order) << c.cls;
  }
}

TEST(ClassModel, MethodResolutionAndFutureAttributes) {
  OO oo = sample_model();
  struct Case { const char* cls; const char* attr; bool resolves_future; bool attr_future; };
  for (auto c : {
           Case{"A", "predict", true, false},
           Case{"B", "predict", false, false},   // B redefines predict without the flag
           Case{"D", "predict", false, false},   // B comes before A in D's order
           Case{"C", "predict", true, false},    // inherited from A
           Case{"D", "__call__", true, false},
           Case{"A", "feature", false, true},
           Case{"E", "feature", false, true},    // redefined in E, still flagged on a base
           Case{"D", "missing", false, false},
           Case{"Unknown", "predict", false, false},
           Case{"Unknown", "feature", false, false},
       }) {
    // Both lookups run for every row to show where they differ: E redefines feature, yet the
    // attribute flag on A still counts, while B's unflagged predict hides the one on A.
    EXPECT_EQ(oo.resolve(c.cls, c.attr, oo.future_methods), c.resolves_future) << c.cls << "." << c.attr;
    EXPECT_EQ(oo.attr_future(c.cls, c.attr), c.attr_future) << c.cls << "." << c.attr;
  }
}

TEST(ClassModel, InstanceClassOfExpressions) {
  OO oo = sample_model();
  facts::TextSet classes;
  // Taking the names from the model keeps the class set equal to its keys, as instance_class
  // expects.
  for (const auto& [name, _] : oo.defines) classes.insert(name);
  facts::TextMap<std::string> factories = {{"make_model", "A"}};
  // B is deliberately both a class and a name bound to a D instance.
  facts::TextMap<std::string> instances = {{"m", "A"}, {"B", "D"}};
  ClassTables t{oo, classes, factories, instances};
  struct Case { const char* src; const char* cls; };
  // A dash means no class. m.fit without a call gives none, as it is the method and not its
  // result.
  for (auto c : {Case{"m", "A"}, Case{"A", "A"}, Case{"B", "D"},  // a binding wins over the class's own name
                 Case{"other", "-"}, Case{"A()", "A"}, Case{"make_model()", "A"}, Case{"unknown()", "-"},
                 Case{"m.fit()", "A"}, Case{"m.fit().fit().fit()", "A"}, Case{"m.predict()", "-"},
                 Case{"D().chain()", "D"},  // chain is found on D's base B
                 Case{"m.fit", "-"}, Case{"(lambda: m)()", "-"}, Case{"m[0]", "-"}}) {
    auto m = sentinel_testing::module_of(c.src);
    auto cls = instance_class(t, sentinel_testing::first_value(*m));
    EXPECT_EQ(cls.value_or("-"), c.cls) << c.src;
  }
}

}  // namespace
}  // namespace qv::analyzer
