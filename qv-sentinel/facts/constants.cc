/*
 * Reads literals out of the syntax tree: constant_of unwraps the node and the number, equality and
 * False checks build on it, so a node of another kind answers null, none or false. int_str stands
 * apart and reports overlong text through the raised flag of num.
 */
#include "qv-sentinel/facts/constants.h"

namespace qv::facts {

namespace {

// Beyond this many digits Python refuses to turn an int into text.
constexpr std::size_t kMaxIntDigits = 4300;

}  // namespace

const pyast::Const* constant_of(const pyast::Node& node) {
  if (node.kind != pyast::K::Constant) return nullptr;
  const pyast::F* f = node.field("value");
  auto* c = f ? std::get_if<pyast::fv::Const>(f) : nullptr;
  return c ? &c->c : nullptr;
}

std::optional<num::PyNum> num_const(const pyast::Node& node) {
  const pyast::Const* c = constant_of(node);
  if (!c) return std::nullopt;
  // Bools are held as a separate alternative, so True matches neither branch and gives none.
  if (auto* i = std::get_if<num::BigInt>(&c->v)) return num::PyNum(*i);
  if (auto* f = std::get_if<double>(&c->v)) return num::PyNum(*f);
  return std::nullopt;
}

bool const_eq_int(const pyast::Node& node, std::int64_t value) {
  const pyast::Const* c = constant_of(node);
  return c && c->py_eq(pyast::Const{num::BigInt(value)});
}

bool const_is_false(const pyast::Node& node) {
  const pyast::Const* c = constant_of(node);
  auto* b = c ? std::get_if<bool>(&c->v) : nullptr;
  return b && !*b;
}

std::string int_str(const num::BigInt& value) {
  std::string s = value.decimal();
  // The sign is not a digit, so a minus and 4300 digits still pass. The flag is only set here,
  // never cleared, and the full text is returned either way.
  if (s.size() - (s[0] == '-' ? 1 : 0) > kMaxIntDigits) num::set_raised(true);
  return s;
}

}  // namespace qv::facts
