/*
 * Small readers of call nodes and of the expression chains around them, which change nothing in
 * the tree. Those that test the node kind themselves accept any node, while func, args and
 * keywords expect one that has the field.
 */
#include "qv-sentinel/facts/calls.h"

#include <algorithm>
#include <array>

#include "qv-sentinel/facts/fields.h"

namespace qv::facts {

using pyast::K;
using pyast::Node;

namespace {

bool is_bitor(const Node& node) { return node.kind == K::BinOp && node.op() == "BitOr"; }

}  // namespace

const Node& func(const Node& call) { return call.n("func"); }

const std::vector<pyast::NodePtr>& args(const Node& node) { return node.list("args"); }

const std::vector<pyast::NodePtr>& keywords(const Node& node) { return node.list("keywords"); }

// Searched from the back, so the last of several keywords with one name wins. A ** argument has no
// name and never matches.
const Node* kw(const Node& call, std::string_view name) {
  const auto& kws = keywords(call);
  for (auto it = kws.rbegin(); it != kws.rend(); ++it)
    if (text_field(**it, "arg") == name) return &(*it)->n("value");
  return nullptr;
}

bool has_named_kw(const Node& call) {
  const auto& kws = keywords(call);
  return std::any_of(kws.begin(), kws.end(), [](const auto& k) { return text_field(*k, "arg").has_value(); });
}

std::optional<std::string_view> call_name(const Node& call) {
  if (call.kind != K::Call) return std::nullopt;
  const Node& f = func(call);
  if (auto id = f.name_id()) return id;
  return f.attr();
}

// The kind is tested first because func needs a Call. A bare append(x) has no attribute and does
// not match.
bool is_method_call(const Node& node, std::string_view name) {
  return node.kind == K::Call && func(node).attr() == name;
}

// A call is followed through its function and not its arguments, so f(x).y has the root f.
std::optional<std::string_view> root_name(const Node& node) {
  const Node* n = &node;
  for (;;) {
    switch (n->kind) {
      case K::Attribute:
      case K::Subscript: n = &n->n("value"); break;
      case K::Call: n = &func(*n); break;
      case K::Name: return n->name_id();
      default: return std::nullopt;
    }
  }
}

std::vector<std::string_view> chain_attrs(const Node& node) {
  std::vector<std::string_view> out;
  const Node* n = &node;
  for (;;) {
    if (n->kind == K::Call) {
      n = &func(*n);
    } else if (n->kind == K::Subscript) {
      n = &n->n("value");
    } else if (n->kind == K::Attribute) {
      if (auto a = n->attr()) out.push_back(*a);
      n = &n->n("value");
    } else {
      break;
    }
  }
  // The walk meets the outermost attribute first; reversed, df.close.rolling(5).mean() gives
  // close, rolling, mean.
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<const Node*> flatten_bitor(const Node& node) {
  // Depth-first, left operand before right, without recursion.
  std::vector<const Node*> out, stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (is_bitor(*n)) {
      // The right side is pushed first so that the left is popped first: a | b | c comes out as a,
      // b, c.
      stack.push_back(&n->n("right"));
      stack.push_back(&n->n("left"));
    } else {
      out.push_back(n);
    }
  }
  return out;
}

// A chained a < b < c gives three sides. Operators outside the list, such as MatMult and the
// shifts, give none.
std::optional<std::vector<const Node*>> combo_sides(const Node& node) {
  static constexpr std::array<std::string_view, 10> kCombining = {
      "Add", "Sub", "Mult", "Div", "Mod", "Pow", "FloorDiv", "BitOr", "BitXor", "BitAnd"};
  if (node.kind == K::Compare) {
    std::vector<const Node*> out{&node.n("left")};
    for (const auto& c : node.list("comparators")) out.push_back(c.get());
    return out;
  }
  if (node.kind == K::BinOp) {
    auto op = node.op();
    if (op && std::find(kCombining.begin(), kCombining.end(), *op) != kCombining.end())
      return std::vector<const Node*>{&node.n("left"), &node.n("right")};
  }
  return std::nullopt;
}

}  // namespace qv::facts
