/*
 * Walks the tree with an explicit stack, so a very deep tree cannot exhaust the thread's own.
 * Entries carry the depth and chain computed from the parent, and the result keeps the maximum of
 * both, so the order of visits does not matter.
 */
#include "qv-sentinel/report/depth.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace qv::report {

namespace {

using pyast::K;
namespace fv = pyast::fv;

// The flag marks a chain whose count is one too high when it is measured.
struct Entry {
  const pyast::Node* node;
  std::uint64_t depth;
  std::uint64_t chain;
  bool flag;
};

bool has_operator_field(const pyast::Node& n) {
  for (const auto& [name, value] : n.fields)
    if (std::holds_alternative<fv::Op>(value) || std::holds_alternative<fv::Ops>(value)) return true;
  return false;
}

// The chain and flag a child gets from its parent and the field it sits in.
std::pair<std::uint64_t, bool> child_chain(const pyast::Node& parent, std::string_view field, const Entry& e) {
  // A child in any other position starts again at chain 0, unflagged. The flag passes on through
  // unary operands and else branches, while ** and lambda always set it.
  switch (parent.kind) {
    case K::BinOp:
      if (field == "right" && parent.op() == "Pow") return {e.chain + 2, true};
      break;
    case K::UnaryOp:
      if (field == "operand") return {e.chain + 1, e.flag || parent.op() == "Not"};
      break;
    case K::Lambda:
      if (field == "body") return {e.chain + 2, true};
      break;
    case K::IfExp:
      if (field == "orelse") return {e.chain + 1, e.flag};
      break;
    default:
      break;
  }
  return {0, false};
}

}  // namespace

Depth py_depth(const pyast::Node& module) {
  Depth out;
  std::vector<Entry> stack{{&module, 1, 0, false}};
  while (!stack.empty()) {
    // A copy, since the pushes below may reallocate the stack.
    Entry e = stack.back();
    stack.pop_back();
    const pyast::Node& n = *e.node;
    out.structural = std::max(out.structural, e.depth + (has_operator_field(n) ? 1 : 0));
    // Only the measured value drops by one; children build on e.chain. For x in "- - x" the chain
    // is 2, in "not not x" it is 2 - 1 = 1, and for c in "a ** b ** c" it is 4 - 1 = 3.
    std::uint64_t chain = e.flag && e.chain > 0 ? e.chain - 1 : e.chain;
    out.chain = std::max(out.chain, chain);
    auto push = [&](std::string_view field, const pyast::NodePtr& child) {
      if (!child) return;
      auto [c, flag] = child_chain(n, field, e);
      stack.push_back({child.get(), e.depth + 1, c, flag});
    };
    for (const auto& [name, value] : n.fields) {
      if (auto* one = std::get_if<fv::Node>(&value)) push(name, one->n);
      else if (auto* opt = std::get_if<fv::OptNode>(&value)) push(name, opt->n);
      else if (auto* many = std::get_if<fv::Nodes>(&value)) for (const auto& c : many->items) push(name, c);
      else if (auto* opts = std::get_if<fv::OptNodes>(&value)) for (const auto& c : opts->items) push(name, c);
    }
  }
  return out;
}

}  // namespace qv::report
