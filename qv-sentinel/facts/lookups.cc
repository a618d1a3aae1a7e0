// The plain lookups of the module facts.
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/facts/scope.h"

namespace qv {

using pyast::K;
using pyast::Node;

namespace {

// The false marks the items as the whole content, with nothing left unread.
std::optional<facts::DictItems> complete(std::vector<facts::RegistryItem> items) {
  return facts::DictItems{std::move(items), false};
}

}  // namespace

// The result is a view into the node or into str_consts, so it must not outlive either. A name is
// looked up once, with no further chain to follow.
std::optional<std::string_view> Facts::resolve_str_const(const Node& node) const {
  if (auto s = node.str_const()) return s;
  if (auto id = node.name_id()) {
    auto it = str_consts.find(*id);
    if (it != str_consts.end()) return std::string_view(it->second);
  }
  return std::nullopt;
}

std::optional<num::PyNum> Facts::static_period_value(const Node& node) const {
  // Peel unary minus signs first; each one negates what lies beneath.
  const Node* n = &node;
  // Only the parity of the signs matters: --5 gives 5, and -n with n recorded as 3 gives -3. Other
  // unary operators are not peeled, so ~5 ends with no value.
  bool negate = false;
  while (n->kind == K::UnaryOp && n->op() == "USub") {
    negate = !negate;
    n = &n->n("operand");
  }
  std::optional<num::PyNum> v;
  if (n->kind == K::Constant) {
    v = facts::num_const(*n);
  } else if (auto id = n->name_id()) {
    auto it = num_consts.find(*id);
    if (it != num_consts.end()) v = it->second;
  }
  if (v && negate) v = num::PyNum::neg(*v);
  return v;
}

// The imported name must match as well as the module, so with "from pandas import Series as S" the
// local S answers for Series only.
bool Facts::is_from_import(std::string_view local, std::string_view module, std::string_view name) const {
  auto it = from_imports.find(local);
  return it != from_imports.end() && it->second.module == module && it->second.name == name;
}

// Tries the node's own items first, then looks through copy(), dict(x) and recorded names,
// recursing into what they wrap. Items may come back marked incomplete, so a caller must check
// that before treating an absent key as absent.
std::optional<facts::DictItems> Facts::update_arg_items(const Node& node) const {
  std::optional<facts::RegistryItems> direct = facts::registry_items(node);
  if (direct && !direct->has_positional) return complete(std::move(direct->items));
  if (node.kind == K::Call) {
    const Node& f = facts::func(node);
    const auto& positional = facts::args(node);
    if (f.attr() == "copy" && positional.empty() && facts::keywords(node).empty())
      return update_arg_items(f.n("value"));
    if (f.name_id() == "dict" && positional.size() == 1) {
      // For dict(base, a=1) with base holding b, the result is b and then a; Python lets the later
      // entry win, so the order has to stay.
      std::optional<facts::DictItems> inner = update_arg_items(*positional[0]);
      if (inner && !inner->incomplete) {
        // The call's own keywords follow the items of its one argument.
        for (const auto& item : direct->items) inner->items.push_back(item);
        return inner;
      }
    }
  } else if (auto id = node.name_id()) {
    auto it = registries.find(*id);
    if (it != registries.end()) return facts::DictItems{it->second.items, it->second.has_positional};
  }
  // The positional part could not be resolved, so the items that were read are returned as
  // incomplete instead of being dropped.
  if (direct) return facts::DictItems{std::move(direct->items), true};
  return std::nullopt;
}

}  // namespace qv
