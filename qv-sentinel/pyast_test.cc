/*
 * Runs small Python sources through the real parser and checks what the tree's accessors, walks,
 * arenas and constant equality make of them. References taken from a module stay valid only while
 * its NodePtr lives, so each test keeps that pointer in a local variable.
 */
#include "qv-sentinel/pyast.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-sentinel/pysrc/parser.h"

namespace qv::pyast {
namespace {

NodePtr parse(std::string_view src) {
  auto p = pysrc::parse_module(src);
  // A failed expectation does not stop the test, so a source that does not parse would return null
  // here.
  EXPECT_TRUE(p.module) << src;
  return std::move(p.module);
}

const Node& first_expr(const Node& module) { return module.list("body")[0]->n("value"); }

TEST(Walk, BreadthFirstWithoutOperatorsOrContexts) {
  NodePtr m = parse("x = a + 1\n");
  std::vector<std::string> seen;
  Walk w = m->walk();
  while (const Node* n = w.next()) {
    std::string label(debug_text(n->kind));
    if (auto id = n->name_id()) label += ":" + std::string(*id);
    seen.push_back(label);
  }
  // Assign's target comes before its value, and both children of the module's level are listed
  // before the operands of BinOp. The + and the load or store contexts leave no entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"Module", "Assign", "Name:x", "BinOp", "Name:a", "Constant"}));
}

TEST(Walk, LeafYieldsItselfOnly) {
  NodePtr m = parse("y\n");
  const Node& name = first_expr(*m);
  Walk w = name.walk();
  EXPECT_EQ(w.next(), &name);
  EXPECT_EQ(w.next(), nullptr);
}

TEST(Node, SignedNumber) {
  struct Case { const char* src; bool some; bool negative; };
  // Only a plus or minus directly on an int or float constant counts: "not 5" and "~5" have other
  // operators, -x has a name as operand, and a bare 5 has no operator at all.
  for (auto c : {Case{"-5", true, true}, Case{"+2.5", true, false}, Case{"5", false, false},
                 Case{"-True", false, false}, Case{"-1j", false, false}, Case{"not 5", false, false},
                 Case{"-x", false, false}, Case{"~5", false, false}}) {
    NodePtr m = parse(c.src);
    auto s = first_expr(*m).signed_number();
    ASSERT_EQ(s.has_value(), c.some) << c.src;
    if (s) {
      EXPECT_EQ(s->negative, c.negative) << c.src;
      EXPECT_EQ(s->constant->kind, K::Constant);
    }
  }
}

TEST(Node, AccessorsOnWrongShapes) {
  NodePtr m = parse("f(a)\nb'x'\n");
  const Node& call = first_expr(*m);
  EXPECT_TRUE(call.n("func").name_id() == "f");
  // A Name has no such field, and list answers that with an empty list, whereas n throws below.
  EXPECT_TRUE(call.n("func").list("keywords").empty());
  try {
    call.n("keywords");
    FAIL() << "a list field is not a node";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message, "Call has no node field keywords");
  }
  // The second statement is a Constant too, but it holds Bytes rather than Str.
  EXPECT_FALSE(m->list("body")[1]->n("value").str_const().has_value());
  EXPECT_FALSE(call.attr().has_value());
}

TEST(Node, DictChildrenSkipTheUnpackingKey) {
  NodePtr m = parse("{**a, 'k': b}\n");
  std::vector<const Node*> kids;
  first_expr(*m).each_child([&](const Node& c) { kids.push_back(&c); });
  ASSERT_EQ(kids.size(), 3u);
  // The keys field comes before the values, so 'k' precedes a. The ** entry has a null key, which
  // is skipped, leaving three children out of four slots.
  EXPECT_EQ(kids[0]->str_const(), "k");
  EXPECT_EQ(kids[1]->name_id(), "a");
  EXPECT_EQ(kids[2]->name_id(), "b");
}

// Trees made while an arena is in place live in it and read as any other;
// nested arenas hand back to the outer one, and none in place means the
// heap. Releasing a pooled tree before its arena ends is the normal case.
TEST(NodeArena, TreesMadeInPlaceLiveInTheArena) {
  NodePtr heap = parse("a = 1\n");
  EXPECT_FALSE(heap->pooled);
  EXPECT_EQ(NodeArena::current(), nullptr);
  {
    NodeArena outer;
    EXPECT_EQ(NodeArena::current(), &outer);
    NodePtr pooled = parse("def f(x):\n    return x.shift(-1)\n");
    EXPECT_TRUE(pooled->pooled);
    EXPECT_EQ(pooled->list("body")[0]->n("args").list("args")[0]->kind, K::arg);
    {
      NodeArena inner;
      EXPECT_EQ(NodeArena::current(), &inner);
      std::string chain = "x = a";
      for (int i = 0; i < 20000; ++i) chain += " + a";
      // Parses as 20,000 nested BinOp nodes, each the left operand of the next. Declared after
      // inner, the tree is released before its arena ends.
      NodePtr deep = parse(chain + "\n");  // a chain released by the work list
      EXPECT_TRUE(deep->pooled);
    }
    EXPECT_EQ(NodeArena::current(), &outer);
    // Made in outer, and still releasable after inner has come and gone.
    pooled.reset();
    // Even at 32 bytes a field this needs 1,280,000 bytes, above the 1,048,576 of a normal chunk.
    NodePtr big = Node::with_fields(K::Pass, std::nullopt, 40000);  // larger than a chunk
    EXPECT_TRUE(big->pooled);
  }
  EXPECT_EQ(NodeArena::current(), nullptr);
  EXPECT_FALSE(parse("b = 2\n")->pooled);
}

TEST(Const, PythonEquality) {
  auto c = [](auto v) { Const k; k.v = v; return k; };
  struct Case { Const a, b; bool eq; };
  std::vector<Case> cases;
  cases.push_back({c(num::BigInt(1)), c(1.0), true});
  cases.push_back({c(true), c(num::BigInt(1)), true});
  cases.push_back({c(Const::Complex{0.0}), c(num::BigInt(0)), true});
  // Only the imaginary part is stored, so a zero of either sign equals 0 and False, while 1j
  // differs from 1.
  cases.push_back({c(Const::Complex{-0.0}), c(false), true});
  cases.push_back({c(Const::Complex{1.0}), c(num::BigInt(1)), false});
  cases.push_back({c(Const::Complex{2.0}), c(Const::Complex{2.0}), true});
  cases.push_back({c(Const::Str{"a"}), c(Const::Bytes{"a"}), false});
  cases.push_back({c(Const::None{}), c(num::BigInt(0)), false});
  cases.push_back({c(Const::Str{"a"}), c(Const::Str{"a"}), true});
  cases.push_back({c(Const::Ellipsis{}), c(Const::Ellipsis{}), true});
  // NaN is unequal even to itself, so comparing contents bit by bit would not do.
  cases.push_back({c(std::nan("")), c(std::nan("")), false});
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].a.py_eq(cases[i].b), cases[i].eq) << "case " << i;
}

}  // namespace
}  // namespace qv::pyast
