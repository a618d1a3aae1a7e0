/*
 * These tests parse short Python snippets with module_of, take the value of a statement and
 * compare what the call and chain helpers return with plain text. Nodes are rendered through
 * label, labels and opt_text, so an expected operand list reads as "a b c" and a missing result as
 * "-". The helpers return pointers, references and views into the parsed tree, so each test keeps
 * its module in a local variable for as long as it reads the results.
 */
#include "qv-sentinel/facts/calls.h"

#include <gtest/gtest.h>

#include "qv-sentinel/parse_fixture.h"

namespace qv::facts {
namespace {

using pyast::Node;
using sentinel_testing::first_value;
using sentinel_testing::module_of;

// A Name as its id, anything else as its dump; "-" for none.
std::string label(const Node* n) {
  // Only a non-null Name takes this path; a null pointer goes on to text_of, which supplies the
  // "-".
  if (n && n->name_id()) return std::string(*n->name_id());
  return sentinel_testing::text_of(n);
}

std::string labels(const std::vector<const Node*>& nodes) {
  std::string out;
  // The separator goes in front of a label, and only once out holds something, so three operands
  // give "a b c" with no stray space at either end.
  for (const Node* n : nodes) out += (out.empty() ? "" : " ") + label(n);
  return out;
}

template <class T>
std::string opt_text(const std::optional<T>& v) {
  // The conversion is spelled out because std::string is only explicitly constructible from a
  // string_view.
  return v ? std::string(*v) : "-";
}

TEST(CallAccess, KeywordLookup) {
  struct Case { const char* src; const char* name; const char* want; };
  // A ** entry carries no keyword name, so looking up "opts" in f(**opts) misses, and a ** before
  // or after a=x does not hide it. A positional x is no keyword either.
  for (auto c : {
           Case{"f(a=x)", "a", "x"},
           Case{"f(a=x)", "b", "-"},
           Case{"f(a=x, a=y)", "a", "y"},  // the last of repeated keywords wins
           Case{"f(**opts)", "opts", "-"},
           Case{"f(**opts, a=x)", "a", "x"},
           Case{"f(a=x, **opts)", "a", "x"},
           Case{"f(x)", "x", "-"},
       }) {
    auto m = module_of(c.src);
    EXPECT_EQ(label(kw(first_value(*m), c.name)), c.want) << c.src;
  }
}

TEST(CallAccess, NamedKeywords) {
  struct Case { const char* src; bool want; };
  // Only a keyword with a name counts, so f(**opts) is false. The last case is a bare Name: the
  // question may be asked of a node that is not a call, and the answer is false.
  for (auto c : {Case{"f(**opts)", false}, Case{"f(**opts, a=1)", true}, Case{"f()", false},
                 Case{"f(1, 2)", false}, Case{"f(a=1)", true}, Case{"x", false}}) {
    auto m = module_of(c.src);
    EXPECT_EQ(has_named_kw(first_value(*m)), c.want) << c.src;
  }
}

TEST(CallAccess, ArgsAndKeywordsOfAnyNode) {
  // The three statements give a call, a plain Name and a lambda, which body[0], body[1] and
  // body[2] address below.
  auto m = module_of("f(a, *b, c=1, **d)\nx\nlambda a: a\n");
  const Node& call = first_value(*m);
  EXPECT_EQ(label(&func(call)), "f");
  // Unpacked entries count as one each: a and *b make two arguments, c=1 and **d make two
  // keywords.
  ASSERT_EQ(args(call).size(), 2u);
  EXPECT_EQ(args(call)[1]->kind, pyast::K::Starred);
  EXPECT_EQ(keywords(call).size(), 2u);
  EXPECT_TRUE(args(m->list("body")[1]->n("value")).empty());
  // A lambda's args field is an arguments node, not a list.
  EXPECT_TRUE(args(m->list("body")[2]->n("value")).empty());
  // The exception is caught by hand because its message is compared too, not just its type.
  try {
    func(m->list("body")[1]->n("value"));
    FAIL() << "a Name has no function";
  } catch (const pyast::InternalError& e) {
    EXPECT_EQ(e.message, "Name has no node field func");
  }
}

TEST(CallAccess, CallNameAndMethodCalls) {
  struct Case { const char* src; const char* name; bool is_shift; };
  // call_name needs a call whose function is a Name or an Attribute, so fs[0](1) and f()() have
  // none, and df['a'].shift is an attribute that is not called. is_method_call also needs the
  // owner: shift(1) has the right name but no receiver.
  for (auto c : {
           Case{"np.roll(a, 1)", "roll", false},
           Case{"f(1)", "f", false},
           Case{"(lambda x: x)(1)", "-", false},
           Case{"fs[0](1)", "-", false},
           Case{"f()()", "-", false},
           Case{"df.shift(-1)", "shift", true},
           Case{"df['a'].shift", "-", false},
           Case{"shift(1)", "shift", false},
           Case{"x", "-", false},
       }) {
    auto m = module_of(c.src);
    const Node& e = first_value(*m);
    EXPECT_EQ(opt_text(call_name(e)), c.name) << c.src;
    EXPECT_EQ(is_method_call(e, "shift"), c.is_shift) << c.src;
  }
}

TEST(Chains, RootNameAndAttributes) {
  struct Case { const char* src; const char* root; std::vector<std::string_view> attrs; };
  // Root and attributes are independent: 'x'.join(y) has no root name but still lists join. The
  // walk goes through the subscripted value and never into the index, so a[b.c] yields root a and
  // no attributes.
  for (const auto& c : std::vector<Case>{
           {"df['a'].shift(-1)", "df", {"shift"}},
           {"df['a'].rolling(5).mean()", "df", {"rolling", "mean"}},
           {"'x'.join(y)", "-", {"join"}},
           {"(a + b).sum()", "-", {"sum"}},
           {"a", "a", {}},
           {"a.b.c[0].d", "a", {"b", "c", "d"}},
           {"f(x).y", "f", {"y"}},
           {"a[b.c]", "a", {}},
           {"(x for x in y).send", "-", {"send"}},
       }) {
    auto m = module_of(c.src);
    const Node& e = first_value(*m);
    EXPECT_EQ(opt_text(root_name(e)), c.root) << c.src;
    EXPECT_EQ(chain_attrs(e), c.attrs) << c.src;
  }
}

TEST(Operands, FlattenBitOr) {
  struct Case { const char* src; const char* want; };
  // Both sides of | are opened, so the grouping in a | (b | c) makes no difference. Another
  // operator ends the descent: (a | b) & c | d has two operands, the whole & expression and d, and
  // the | inside the first stays unopened.
  for (auto c : {Case{"a | b | c", "a b c"}, Case{"a | (b | c)", "a b c"}, Case{"a", "a"},
                 Case{"a & b", "BinOp(left=Name(id='a', ctx=Load()), op=BitAnd(), right=Name(id='b', ctx=Load()))"},
                 Case{"(a | b) & c | d",
                      "BinOp(left=BinOp(left=Name(id='a', ctx=Load()), op=BitOr(), right=Name(id='b', ctx=Load())), "
                      "op=BitAnd(), right=Name(id='c', ctx=Load())) d"}}) {
    auto m = module_of(c.src);
    EXPECT_EQ(labels(flatten_bitor(first_value(*m))), c.want) << c.src;
  }
}

TEST(Operands, FlattenBitOrOfALongChainIsNotRecursive) {
  std::string src = "x0";
  // The | operator groups to the left, so 3000 names become 2999 BinOps nested down the left side,
  // a depth that would cost one stack frame per level if the helper recursed.
  for (int i = 1; i < 3000; ++i) src += " | x" + std::to_string(i);
  auto m = module_of(src);
  auto sides = flatten_bitor(first_value(*m));
  ASSERT_EQ(sides.size(), 3000u);
  EXPECT_EQ(label(sides.front()), "x0");
  EXPECT_EQ(label(sides.back()), "x2999");
}

TEST(Operands, CombinationSides) {
  struct Case { const char* src; const char* want; };
  // A chained comparison is one node, so a < b <= c gives three sides. Matrix product, shifts,
  // and/or and unary minus are not combinations and give none, which differs from an empty list.
  for (auto c : {Case{"a < b <= c", "a b c"}, Case{"a == b", "a b"}, Case{"a + b", "a b"},
                 Case{"a - b", "a b"}, Case{"a * b", "a b"}, Case{"a / b", "a b"}, Case{"a % b", "a b"},
                 Case{"a ** b", "a b"}, Case{"a // b", "a b"}, Case{"a | b", "a b"}, Case{"a ^ b", "a b"},
                 Case{"a & b", "a b"}, Case{"a @ b", "-"}, Case{"a << 1", "-"}, Case{"a >> 1", "-"},
                 Case{"a and b", "-"}, Case{"-a", "-"}, Case{"a", "-"}}) {
    auto m = module_of(c.src);
    auto sides = combo_sides(first_value(*m));
    EXPECT_EQ(sides ? labels(*sides) : "-", c.want) << c.src;
  }
}

}  // namespace
}  // namespace qv::facts
