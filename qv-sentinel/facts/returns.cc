/*
 * Answers two yes-or-no questions about an expression by walking its tree until one node
 * qualifies, so a hit deep inside nested calls counts as much as one at the top. Words are looked
 * for in names, attributes and string constants, while a scale factor is recognised only as a
 * square root of a constant.
 */
#include "qv-sentinel/facts/returns.h"

#include <array>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/shifts.h"
#include "qv-sentinel/facts/words.h"

namespace qv::facts {

using pyast::K;
using pyast::Node;

namespace {

constexpr std::array<std::string_view, 5> kReturnsWords = {"ret", "rets", "return", "returns", "pnl"};

bool annualizer_constant(const Node& n) {
  const pyast::Const* c = constant_of(n);
  return c && num_in_annualizers(*c);
}

bool is_annualizer(const Node& n) {
  if (n.kind == K::Call) {
    const auto& a = args(n);
    return call_name(n) == "sqrt" && a.size() == 1 && annualizer_constant(*a[0]);
  }
  // The exponent must itself be a constant equal to 0.5: 252 ** 0.5 matches, 252 ** (1/2) does
  // not.
  if (n.kind == K::BinOp && n.op() == "Pow") {
    const pyast::Const* exponent = constant_of(n.n("right"));
    return annualizer_constant(n.n("left")) && exponent && exponent->py_eq(pyast::Const{0.5});
  }
  return false;
}

}  // namespace

bool returns_evidence(const Node& expr) {
  pyast::Walk w(expr);
  while (const Node* n = w.next()) {
    std::optional<std::string_view> text;
    if (n->kind == K::Name) text = n->name_id();
    if (n->kind == K::Attribute) text = n->attr();
    if (n->kind == K::Constant) text = n->str_const();
    if (text && toks_hit(*text, kReturnsWords)) return true;
  }
  return false;
}

bool has_annualizer(const Node& expr) {
  pyast::Walk w(expr);
  while (const Node* n = w.next())
    if (is_annualizer(*n)) return true;
  return false;
}

}  // namespace qv::facts
